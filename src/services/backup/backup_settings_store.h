#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/secure_buffer.h"
#include "services/backup/manifest.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::services::backup {

using tolvarek_types::BackupState;
using tolvarek_types::BackupStatus;
using tolvarek_types::to_text;

// The status rule: idle, and the next automatic backup from the last one and the interval.
BackupStatus status_from(const Manifest& manifest);
std::optional<std::uint64_t> next_backup_at(const Manifest& manifest);

using services::bkm_path_for_db;

// The state holder shared by unlock and the worker: the store and the installation's key.
class BackupEngine {
 public:
  BackupEngine(std::filesystem::path bkm_path, const BackupKey& key) : store_(std::move(bkm_path)), key_(key.bytes()) {}
  // A fresh record: random salt, no last backup, daily, remote copy on, everything included.
  static Manifest init_manifest();
  // Throws the store's texts.
  BackupStatus current_status() const;
  const ManifestStore& store() const { return store_; }

 private:
  ManifestStore store_;
  crypto::SecureBuffer key_;
};

// The record for reading; the default (zero salt) when there is no store. Throws the store's texts.
Manifest load_manifest_for_state(std::span<const unsigned char> master_key, const std::filesystem::path& db_path);

// The one lock of the store's read-modify-write callers (last backup time, schedule), so that
// neither writes back a record the other has just changed.
std::mutex& store_write_mutex();

// Sets last_backup_at and last_backup_type "full"; an unreadable store is never replaced.
void record_last_backup(std::span<const unsigned char> master_key, const std::filesystem::path& db_path,
                        std::uint64_t created_at);

// The failure of the last managed backup of the vault at `db_path`, kept in memory (a full disk
// could not record it anywhere else) until a managed backup of that vault succeeds: the status the
// backup tab polls carries it as "error" with its text.
void record_managed_backup_failure(const std::string& db_path, std::string text);
void clear_managed_backup_failure(const std::string& db_path);
std::optional<std::string> managed_backup_failure(const std::string& db_path);

// Any text holding "lock" (in any case) is the deferral "database locked".
std::string normalize_lock_error(const std::string& text);

}  // namespace tolvarek_desktop::services::backup
