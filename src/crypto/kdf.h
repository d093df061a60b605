#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::crypto {

// HKDF-SHA256 (RFC 5869). An empty `salt` means "no salt" (HashLen zero bytes). Throws
// CryptoError "invalid output length" above 255 * 32 bytes, or on a library failure.
SecureBuffer hkdf_sha256(std::span<const unsigned char> ikm, std::span<const unsigned char> salt, std::string_view info,
                         std::size_t out_len);

}  // namespace tolvarek_desktop::crypto
