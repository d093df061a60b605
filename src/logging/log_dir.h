#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvarek_desktop::logging {

// $XDG_DATA_HOME/vandrelix/logs (non-empty), else $HOME/.local/share/vandrelix/logs, else
// <temp dir>/vandrelix/logs. Values that are not valid text count as unset. Touches nothing.
std::filesystem::path resolve_log_dir();

// Creates the log directory and its missing parents, private to the user (0700): the log files
// sit outside the encrypted vault. An existing log directory is narrowed to 0700 as well.
// Empty result on success, else the system error text.
std::optional<std::string> create_log_dir(const std::filesystem::path& dir);

struct PruneOutcome {
  std::uint64_t deleted = 0;
  std::optional<std::string> error;  // the first error met; files deleted before it stay deleted
};

// Deletes "app.log*" files whose modification time lies more than `max_age_days` days back.
PruneOutcome prune_old_log_files(const std::filesystem::path& dir, std::uint64_t max_age_days);

// "app.log.YYYY-MM-DD".
std::string log_file_name(const std::string& utc_date);

}  // namespace tolvarek_desktop::logging
