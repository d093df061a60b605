#pragma once

#include <array>
#include <cstddef>
#include <memory>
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

// AES-256-GCM over data that arrives in pieces: a backup archive is encrypted and opened as it
// streams, never held whole. The bytes are those of aes256gcm_seal / aes256gcm_open.
class Aes256GcmStream {
 public:
  enum class Direction { Seal, Open };
  // Throws CryptoError on a wrong key or nonce size or a library failure.
  Aes256GcmStream(Direction direction, std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                  std::string_view aad = {});
  ~Aes256GcmStream();
  Aes256GcmStream(const Aes256GcmStream&) = delete;
  Aes256GcmStream& operator=(const Aes256GcmStream&) = delete;

  // Transforms `in` into `out` (in.size() bytes; the two may be the same memory).
  void update(std::span<const unsigned char> in, unsigned char* out);
  // Seal: the 16-byte tag.
  std::array<unsigned char, kAesGcmTagSize> finish_seal();
  // Open: whether `tag` authenticates everything given to update.
  bool finish_open(std::span<const unsigned char> tag);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvarek_desktop::crypto
