/*
 * Derives the path of a file that sits beside the database.
 */
#include "database/vault_paths.h"

#include <string>

#include "runtime/env.h"

namespace tolvarek_desktop::db {

std::filesystem::path named_sibling(const std::filesystem::path& db_path, std::string_view suffix) {
  std::string name = db_path.filename().native();
  if (name.empty() || name == "." || name == ".." || !runtime::is_valid_utf8(name)) {
    name = std::string(kDefaultDatabaseFileName);
  }
  // The suffix follows the extension instead of replacing it: "a.db" with "-x" gives "a.db-x".
  name.append(suffix);
  return db_path.parent_path() / name;
}

}  // namespace tolvarek_desktop::db
