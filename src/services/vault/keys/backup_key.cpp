/*
 * Derives the vault's secondary keys from the master key with HKDF-SHA256, using a separate label
 * for each purpose so that one output does not stand in for another. The backup key takes two
 * steps: a salt derived from the master key, then the key under that salt. Nothing here is random,
 * so the same master key gives the same results again.
 */
#include "services/vault/keys/backup_key.h"

#include <stdexcept>

#include "crypto/encoding.h"
#include "crypto/error.h"
#include "crypto/kdf.h"
#include "crypto/labels.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::services {

namespace {
void require_master_key(std::span<const unsigned char> master_key) {
  if (master_key.size() != 32) throw std::invalid_argument("master key must be 32 bytes");
}
}  // namespace

crypto::SecureBuffer derive_db_key(std::span<const unsigned char> master_key) {
  require_master_key(master_key);
  crypto::SecureBuffer raw = crypto::hkdf_sha256(master_key, {}, crypto::kDatabaseKeyTextLabel, 32);
  // The 32 raw bytes become 64 hex characters, and both forms stay in secure buffers.
  return crypto::hex_encode_secret(raw.bytes());
}

crypto::SecureBuffer derive_backup_salt(std::span<const unsigned char> master_key) {
  require_master_key(master_key);
  return crypto::hkdf_sha256(master_key, {}, crypto::kBackupSaltLabel, 32);
}

BackupKey BackupKey::derive(std::span<const unsigned char> master_key, std::span<const unsigned char> salt) {
  // Stays outside the try, so a wrong length surfaces as std::invalid_argument and not as
  // BackupKeyError.
  require_master_key(master_key);
  try {
    return BackupKey(crypto::hkdf_sha256(master_key, salt, crypto::kBackupKeyLabel, kSize));
  } catch (const crypto::CryptoError& e) {
    throw BackupKeyError(std::string("hkdf expand error: ") + e.what());
  }
}

std::filesystem::path bkm_path_for_db(const std::filesystem::path& db_path) {
  return runtime::path_with_suffix(db_path, ".bkm");
}

BackupKey derive_backup_key(std::span<const unsigned char> master_key) {
  crypto::SecureBuffer salt = derive_backup_salt(master_key);
  return BackupKey::derive(master_key, salt.bytes());
}

}  // namespace tolvarek_desktop::services
