/*
 * Fills, moves, compares and wipes the 32-byte key, reporting a wrong length or a random-source
 * failure as an Internal KeyFileError.
 */
#include "database/master_key.h"

#include <cstring>

#include "crypto/error.h"
#include "crypto/random.h"
#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::db {

MasterKey MasterKey::from_bytes(std::span<const unsigned char> bytes) {
  if (bytes.size() != kSize) {
    throw KeyFileError(KeyFileError::Kind::Internal,
                       "master key must be 32 bytes, got " + std::to_string(bytes.size()));
  }
  MasterKey k;
  std::memcpy(k.key_.data(), bytes.data(), kSize);
  return k;
}

MasterKey MasterKey::generate() {
  MasterKey k;
  try {
    crypto::random_bytes(k.key_);
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, e.what());
  }
  return k;
}

MasterKey& MasterKey::operator=(MasterKey&& other) noexcept {
  // Without this check, moving a key onto itself would wipe it.
  if (this != &other) {
    key_ = other.key_;
    other.wipe();
  }
  return *this;
}

void MasterKey::wipe() noexcept { crypto::secure_wipe(key_.data(), key_.size()); }

bool MasterKey::is_zero() const noexcept {
  unsigned char acc = 0;
  // Combines all the bytes without an early exit, so the time taken does not depend on where a
  // non-zero byte sits; a default-constructed or wiped key gives true.
  for (unsigned char b : key_) acc |= b;
  return acc == 0;
}

bool MasterKey::operator==(const MasterKey& other) const noexcept {
  return crypto::SecureBuffer(bytes()) == crypto::SecureBuffer(other.bytes());
}

}  // namespace tolvarek_desktop::db
