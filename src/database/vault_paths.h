#pragma once

#include <filesystem>
#include <string_view>

namespace tolvarek_desktop::db {

// The vault's file name when VANDRELIX_DB_PATH gives none; the set-up places it in the application
// data directory.
inline constexpr std::string_view kDefaultDatabaseFileName = "vandrelix.db3";

// In the database's directory: the database file name followed by `suffix`; the default file name
// stands in when the path has no file name or it is not valid UTF-8.
std::filesystem::path named_sibling(const std::filesystem::path& db_path, std::string_view suffix);

}  // namespace tolvarek_desktop::db
