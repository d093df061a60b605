#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "database/database.h"

// What a backup is made from and what one written is: the types the callers of the backup use
// cases hold.
namespace tolvarek_desktop::services::backup {

// The vault schema the backups of this build carry, and the one a restore accepts.
inline constexpr std::uint32_t kDbSchemaVersion = 36;

// Where a backup takes its data from: the open vault (nothing while locked) and the live paths.
struct BackupSources {
  std::function<std::optional<db::Database>()> open_vault;
  std::string db_path;
  std::filesystem::path home_dir;
  std::filesystem::path config_dir;
  std::string app_version;
};

// A backup container written: its file, its size and its SHA-256.
struct WrittenBackup {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string sha256;
};

}  // namespace tolvarek_desktop::services::backup
