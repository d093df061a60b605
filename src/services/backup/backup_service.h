#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "services/backup/backup_sources.h"
#include "services/service_error.h"
#include "types/backup.h"

// The use cases behind the backup tab's commands: settings, registry, status, the backups written
// where the practitioner asked.
namespace tolvarek_desktop::services::backup {

using tolvarek_types::BackupConfig;
using tolvarek_types::BackupStatus;
using tolvarek_types::LocalBackupView;

// The plain-text status of the open vault (always "idle": running and error travel as events).
TextResult<BackupStatus> get_backup_status(const db::Database& db, const std::string& db_path);
// The schedule, include flags and last/next backup times, keys in alphabetical order.
TextResult<BackupConfig> get_backup_config(const db::Database& db, const std::string& db_path);
// A backup written where the practitioner asked goes into a folder they chose in the folder
// picker: an absolute path of a folder that exists. Anything else (a relative path, "~",
// "file://…", a file, a missing folder) is refused with this text before anything is made.
inline constexpr std::string_view kBackupDestinationRefusal =
    "Choisissez un dossier existant pour la sauvegarde : la destination doit être le chemin absolu d'un dossier.";
std::optional<std::string> check_backup_destination(const std::filesystem::path& dest_dir);
// Checked first: only 12, 24 or 168 hours.
std::optional<ServiceError> check_interval(std::uint32_t interval_hours);
Checked<void> set_backup_config(const db::Database& db, const std::string& db_path, bool auto_enabled,
                                std::uint32_t interval_hours, bool cloud_auto_enabled);
Checked<std::vector<LocalBackupView>> list_local_backups(const db::Database& db);
// The registered file's location, or NotFound / ValidationError "location".
Checked<std::string> locate_backup(const db::Database& db, const std::string& id);
Checked<void> delete_local_backup(const db::Database& db, const std::string& id);
// A portable backup (".tkbackup") of `sources` written into `dest_dir` on the blocking pool: the
// file, the time it was made at (seconds since 1970) and its path as UTF-8 text (bytes that are
// not UTF-8 made U+FFFD). The caller checks the destination first (check_backup_destination).
struct PortableBackup {
  WrittenBackup file;
  std::uint64_t created_at = 0;
  std::string path;
};
TextResult<PortableBackup> write_portable_backup(const BackupSources& sources, const std::filesystem::path& dest_dir);
// A full backup artifact folder (archive and manifest) of `sources` built into `dest_dir` on the
// blocking pool; its path as UTF-8 text.
struct FullBackup {
  std::string path;
};
TextResult<FullBackup> write_full_backup(const BackupSources& sources, const std::filesystem::path& dest_dir);
// Registers a portable backup written by write_portable_backup (best effort: the caller logs).
Checked<void> register_portable_backup(const db::Database& db, const WrittenBackup& written, std::uint64_t created_at,
                                       const std::string& app_version);

}  // namespace tolvarek_desktop::services::backup
