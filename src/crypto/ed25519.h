#pragma once

#include <array>
#include <span>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::crypto {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// An Ed25519 signing key: the 32-byte seed (wiped on release) and its public key.
class Ed25519KeyPair {
 public:
  static Ed25519KeyPair generate();
  // Throws CryptoError unless the seed is 32 bytes.
  static Ed25519KeyPair from_seed(std::span<const unsigned char> seed);

  const SecureBuffer& seed() const { return seed_; }
  const Ed25519PublicKey& public_key() const { return public_key_; }
  // Pure Ed25519 (RFC 8032).
  Ed25519Signature sign(std::span<const unsigned char> message) const;

 private:
  Ed25519KeyPair(SecureBuffer seed, Ed25519PublicKey pub) : seed_(std::move(seed)), public_key_(pub) {}
  SecureBuffer seed_;
  Ed25519PublicKey public_key_{};
};

bool ed25519_verify(const Ed25519PublicKey& public_key, std::span<const unsigned char> message,
                    const Ed25519Signature& signature);

}  // namespace tolvarek_desktop::crypto
