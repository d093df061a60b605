#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::crypto {

// Fills `out` from the operating system's random source (OpenSSL's DRBG seeded by it).
// Throws CryptoError when the source fails; never returns weak bytes.
void random_bytes(std::span<unsigned char> out);

template <std::size_t N>
std::array<unsigned char, N> random_array() {
  std::array<unsigned char, N> out;
  random_bytes(out);
  return out;
}

// `size` random bytes that are secret (keys, recovery entropy).
SecureBuffer random_secret(std::size_t size);

}  // namespace tolvarek_desktop::crypto
