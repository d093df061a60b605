#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "database/database.h"
#include "database/master_key.h"
#include "services/backup/live_layout.h"
#include "services/service_error.h"

// A restore: the backup's checks up to the password, the archive authenticated whole, then
// decrypted, decompressed and extracted into a staging folder in one stream (restore_extract), the
// extracted files and database checked (restore_verify), and the live files swapped with a
// rollback copy (restore_swap). The backup is an artifact folder or a `.tkbackup` container; a
// container is read in place, never unpacked first.
namespace tolvarek_desktop::services::backup {

struct RestoreReport {
  bool restored = true;
};

// The checks of a restore up to the password (manifest, versions, wrapped key, salt, password), with
// their texts, and nothing else: no file is read beyond the manifest, nothing is changed.
// `backup`: an artifact folder or a container file.
void check_backup_password(const std::filesystem::path& backup, std::string_view password,
                           std::uint32_t current_schema_version);

// The frame of a `.tkbackup` file, checked before a restore from it closes the vault: nothing, the
// container's texts, or "lecture fichier: {}" when it cannot be read.
TextResult<void> check_backup_file(const std::filesystem::path& file);

// The open vault's journal folded into its main file before a restore, so that the rollback copy
// of the main file alone is whole.
void fold_journal(const db::Database& open);

// recover_interrupted_restore before anything opens the vault: a rollback that cannot be completed
// is logged, and its marker and folder stay for the next start.
void roll_back_interrupted_restore(const std::filesystem::path& db_path);

// The live vault's master key when known (the open vault's), for the key comparison. `backup`: an
// artifact folder or a container file; a container that cannot be read fails with
// "lecture fichier: {}".
RestoreReport restore_full_backup(const std::filesystem::path& backup, std::string_view password,
                                  const LiveLayout& layout, std::uint32_t current_schema_version,
                                  const std::optional<db::MasterKey>& live_key = std::nullopt);

}  // namespace tolvarek_desktop::services::backup
