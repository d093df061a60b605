#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "database/master_key.h"
#include "services/backup/artifact.h"
#include "services/backup/restore_extract.h"

// The checks of a restore: the manifest and the password before anything is read, the extracted
// files against the manifest's digests, the staged database opened and checked whole.
namespace tolvarek_desktop::services::backup {

// What the password opens: the wrapped key and salt as stored, and the backup's master key.
struct UnwrappedBackup {
  std::vector<unsigned char> wrapped;
  std::vector<unsigned char> salt;
  db::MasterKey master;
};

// The manifest's checks in order (versions, wrapped key, salt), up to the master key unwrapped
// with the password.
UnwrappedBackup unwrap_backup_key(const BackupArtifactManifest& manifest, std::string_view password,
                                  std::uint32_t current_schema_version);

// Every manifest entry compared with its lower-case digest: the digest the extraction took of it
// when `extracted` has one for its path, else the file read back from `staging`.
void verify_entry_hashes(const std::filesystem::path& staging, const BackupArtifactManifest& manifest,
                         const ExtractedDigests& extracted = {});

// Opens the staged database with the backup's key (migrating it), runs integrity_check, closes.
void validate_restored_db(const std::filesystem::path& db_path, const db::MasterKey& key);

}  // namespace tolvarek_desktop::services::backup
