#pragma once

#include <filesystem>
#include <string_view>

namespace tolvarek_desktop::services::vault {

// What the locked start screen offers: create; restore a backup (or reset behind a confirmation)
// for a damaged vault and for a key file whose vault is gone; try or reset; unlock.
enum class DatabaseState { FirstRun, Corrupted, VaultMissing, Inconsistent, Ready };

// "first_run", "corrupted", "vault_missing", "inconsistent", "ready".
std::string_view to_text(DatabaseState state);

inline constexpr std::string_view kSentinelName = "tolvarek.initialized";
// The sentinel file in the database's directory.
std::filesystem::path sentinel_path(const std::filesystem::path& db_path);

// Never fails: unreadable metadata counts as absence (the database's size read excepted, which
// answers "corrupted"). A key file of either scheme without its database is "vault_missing" (a
// vault moved away or on a disk not plugged in), never a first run: a new vault made there would
// take the old one's place. Removes a stale sentinel when neither the database nor a key is there.
DatabaseState check_database_state_logic(const std::filesystem::path& db_path);

// Writes the empty sentinel; a failure is logged as a warning and swallowed.
void create_sentinel(const std::filesystem::path& db_path);

// True when the file's metadata can be read.
bool file_exists(const std::filesystem::path& path);

}  // namespace tolvarek_desktop::services::vault
