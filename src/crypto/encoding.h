#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::crypto {

class Base64Error : public std::runtime_error {
 public:
  explicit Base64Error(const std::string& what) : std::runtime_error(what) {}
};

// Standard alphabet (RFC 4648, "+" and "/") with "=" padding.
std::string base64_encode(std::span<const unsigned char> data);
// URL-safe alphabet ("-" and "_") without padding, as PKCE challenges are written.
std::string base64url_encode_unpadded(std::span<const unsigned char> data);
// Strict: only the canonical padding, no white space, no non-zero trailing bits. Throws
// Base64Error naming the first fault.
std::vector<unsigned char> base64_decode(std::string_view text);

// Lower-case hex. The secret form is for keys handed to SQLCipher or as key text.
std::string hex_encode(std::span<const unsigned char> data);
SecureBuffer hex_encode_secret(std::span<const unsigned char> data);
// The value of one hex digit, either case; -1 for any other character.
int hex_digit_value(char c);

}  // namespace tolvarek_desktop::crypto
