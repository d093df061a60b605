#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::services {

// Keys the vault hands to other subsystems, all derived from the 32-byte master key.

// 64 lower-case hex characters: HKDF-SHA256, no salt, info = database-key-text label. Input of the
// signing-key protection. Cannot fail for a 32-byte master key (std::invalid_argument otherwise).
crypto::SecureBuffer derive_db_key(std::span<const unsigned char> master_key);

// 32 bytes: HKDF-SHA256, no salt, info = backup-salt label.
crypto::SecureBuffer derive_backup_salt(std::span<const unsigned char> master_key);

class BackupKeyError : public std::runtime_error {
 public:
  explicit BackupKeyError(const std::string& what) : std::runtime_error(what) {}
};

// The 32-byte key of backup archives and the backup-settings file.
class BackupKey {
 public:
  static constexpr std::size_t kSize = 32;
  // HKDF-SHA256 with `salt` (32 bytes), ikm = master key, info = backup-key label.
  // Throws BackupKeyError "hkdf expand error: {}".
  static BackupKey derive(std::span<const unsigned char> master_key, std::span<const unsigned char> salt);

  const crypto::SecureBuffer& bytes() const { return key_; }

 private:
  explicit BackupKey(crypto::SecureBuffer key) : key_(std::move(key)) {}
  crypto::SecureBuffer key_;
};

// The backup settings store that this key seals, beside the database: its path with ".bkm" appended.
// Here rather than with the backups so that the vault's own file list needs nothing of them.
std::filesystem::path bkm_path_for_db(const std::filesystem::path& db_path);

// derive_backup_salt then BackupKey::derive: the one key the backup worker and commands share.
BackupKey derive_backup_key(std::span<const unsigned char> master_key);

}  // namespace tolvarek_desktop::services
