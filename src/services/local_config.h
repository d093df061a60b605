#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tolvarek_desktop::services {

// The record of "config.toml" in the application configuration directory. Only the fields read
// so far; other tables and keys of the file are left alone.
struct LocalConfig {
  std::optional<std::string> device_id;
};

// Reads "<config_dir>/config.toml". A missing file is an empty record; a file that is not UTF-8
// text or does not parse into the record gives an error text.
std::variant<LocalConfig, std::string> read_local_config(const std::filesystem::path& config_dir);

}  // namespace tolvarek_desktop::services
