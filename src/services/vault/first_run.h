#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarek_desktop::services::vault {

// Creates the vault: a new random master key wrapped under `password` into the ".mkw" (an
// existing one is moved aside, never overwritten), then the encrypted database with its whole
// schema. The vault stays locked. Returns the failure text, or nothing.
std::optional<std::string> bootstrap_master_password(const std::filesystem::path& db_path, std::string_view password);

// The first-run set-up as the start screen asks for it: the bootstrap on the blocking pool, its
// failure logged and reported, and on success the sentinel written.
std::optional<std::string> save_master_password(const std::filesystem::path& db_path, std::string_view password);

}  // namespace tolvarek_desktop::services::vault
