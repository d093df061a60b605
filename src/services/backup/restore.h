#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "database/master_key.h"
#include "services/backup/artifact.h"

namespace tolvarek_desktop::services::backup {

// The live targets of a restore.
struct LiveLayout {
  std::filesystem::path db_path;
  std::filesystem::path mkw_path;
  std::filesystem::path invoices_dir;
  std::filesystem::path invoice_settings_path;
};

LiveLayout live_layout(const std::filesystem::path& db_path, const std::filesystem::path& home_dir,
                       const std::filesystem::path& config_dir);

struct RestoreReport {
  bool restored = true;
};

// The first plain first component of the archive's paths. Throws "archive vide", "tar entries: {}",
// "tar entry: {}".
std::string detect_root_prefix(std::span<const unsigned char> tar);

// Extracts regular files under "db/", "files/invoices/" and "config/" and every directory below
// `root` into the empty `staging` folder. Links, devices, FIFOs, global headers, sparse and
// contiguous files refuse the whole archive, checked on the raw headers as well as on what the
// reader reports, so that a reader that folds them into regular files cannot let one through.
void extract_tar_hardened(std::span<const unsigned char> tar, const std::filesystem::path& staging,
                          const std::string& root);

// Every manifest entry read back from `staging` and compared with its lower-case digest.
void verify_entry_hashes(const std::filesystem::path& staging, const BackupArtifactManifest& manifest);

// Opens the staged database with the backup's key (migrating it), runs integrity_check, closes.
void validate_restored_db(const std::filesystem::path& db_path, const db::MasterKey& key);

// Crash-safe copy: written beside the destination (0600), flushed, renamed over it, folder flushed.
void copy_file(const std::filesystem::path& source, const std::filesystem::path& dest);

// Replaces the live data by the staged data with a rollback copy. `replace_key_files`: the
// backup's master key is not the live vault's, so the settings store, recovery and biometric
// files of the replaced vault go with it.
void atomic_swap_restore(const std::filesystem::path& staging, std::span<const unsigned char> wrapped_key,
                         const LiveLayout& layout, bool replace_key_files);

// The rollback folder beside the database, and its marker (present while a swap may be half done).
std::filesystem::path rollback_dir_for(const std::filesystem::path& db_path);
std::filesystem::path rollback_marker_for(const std::filesystem::path& db_path);

// Rolls back a swap that an earlier process left half done; nothing when there is no marker.
// Returns the failure text when the rollback could not be completed (marker and folder stay).
std::optional<std::string> recover_interrupted_restore(const std::filesystem::path& db_path);

// Test hook: called with the name of each swap step just before it runs.
void set_swap_step_hook(std::function<void(std::string_view)> hook);

// The checks of a restore up to the password (manifest, versions, wrapped key, salt, password), with
// their texts, and nothing else: no file is read beyond the manifest, nothing is changed.
void check_backup_password(const std::filesystem::path& artifact_dir, std::string_view password,
                           std::uint32_t current_schema_version);

// The live vault's master key when known (the open vault's), for the key comparison.
RestoreReport restore_full_backup(const std::filesystem::path& artifact_dir, std::string_view password,
                                  const LiveLayout& layout, std::uint32_t current_schema_version,
                                  const std::optional<db::MasterKey>& live_key = std::nullopt);

}  // namespace tolvarek_desktop::services::backup
