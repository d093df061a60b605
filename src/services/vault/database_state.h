#pragma once

#include <filesystem>
#include <string_view>

namespace tolvarek_desktop::services::vault {

// What the locked start screen offers: create, reset only, try or reset, unlock.
enum class DatabaseState { FirstRun, Corrupted, Inconsistent, Ready };

// "first_run", "corrupted", "inconsistent", "ready".
std::string_view to_text(DatabaseState state);

inline constexpr std::string_view kSentinelName = "tolvarek.initialized";
// The sentinel file in the database's directory.
std::filesystem::path sentinel_path(const std::filesystem::path& db_path);

// Never fails: unreadable metadata counts as absence (the database's size read excepted, which
// answers "corrupted"). Removes a stale sentinel when the database is gone.
DatabaseState check_database_state_logic(const std::filesystem::path& db_path);

// Writes the empty sentinel; a failure is logged as a warning and swallowed.
void create_sentinel(const std::filesystem::path& db_path);

// True when the file's metadata can be read.
bool file_exists(const std::filesystem::path& path);

}  // namespace tolvarek_desktop::services::vault
