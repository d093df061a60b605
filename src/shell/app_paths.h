#pragma once

#include <optional>
#include <string>

namespace tolvarek_desktop::shell {

// The application's own directories: <data home>/<identifier> and <config home>/<identifier>,
// where the data home is XDG_DATA_HOME (else ~/.local/share) and the config home XDG_CONFIG_HOME
// (else ~/.config). An XDG variable counts only when it is non-empty, valid text and absolute.
// Nothing is created here.
struct AppPaths {
  std::string data_dir;
  std::string config_dir;
};

// Absent when no home directory can be found either.
std::optional<std::string> user_data_home();
std::optional<std::string> user_config_home();

// Absent when either base directory cannot be determined.
std::optional<AppPaths> resolve_app_paths(const std::string& identifier);

}  // namespace tolvarek_desktop::shell
