#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::services {

// Stored credentials ("enc1:" + Base64(nonce | ciphertext | tag)) under a subkey of the master
// key, readable only while the vault is open. Stateless; safe on any thread.

inline constexpr std::string_view kCredentialPrefix = "enc1:";

// Plain-text failure of encryption or decryption; the caller decides what to show.
class CredentialError : public std::runtime_error {
 public:
  explicit CredentialError(const std::string& what) : std::runtime_error(what) {}
};

// SHA-256(master key || label). `master_key` must be 32 bytes (std::invalid_argument otherwise).
crypto::SecureBuffer derive_subkey(std::span<const unsigned char> master_key, std::string_view label);
// derive_subkey with the SMTP credential label.
crypto::SecureBuffer derive_smtp_subkey(std::span<const unsigned char> master_key);

// "encrypt_credential failed: {}".
std::string encrypt_credential(std::span<const unsigned char> subkey, std::string_view credential);
// "missing enc1: prefix", "base64 decode failed: {}", "blob too short (missing nonce)",
// "decrypt_credential failed: {}", "utf8 decode failed: {}".
crypto::SecureBuffer decrypt_credential(std::span<const unsigned char> subkey, std::string_view stored);

// True when `stored` carries the "enc1:" prefix (at least 5 bytes).
bool is_encrypted_credential(std::string_view stored);

}  // namespace tolvarek_desktop::services
