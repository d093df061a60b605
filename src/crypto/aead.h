#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::crypto {

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// AES-256-GCM encryption; returns ciphertext followed by the 16-byte tag. Throws CryptoError on a
// wrong key or nonce size or a library failure.
std::vector<unsigned char> aes256gcm_seal(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                          std::span<const unsigned char> plaintext, std::string_view aad = {});

// AES-256-GCM decryption of ciphertext-and-tag. Returns nothing exactly when authentication fails
// (wrong key, altered bytes, input shorter than a tag): that is the only "wrong secret" answer.
// Throws CryptoError on a wrong key or nonce size or a library failure.
std::optional<SecureBuffer> aes256gcm_open(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                           std::span<const unsigned char> ciphertext_and_tag,
                                           std::string_view aad = {});

}  // namespace tolvarek_desktop::crypto
