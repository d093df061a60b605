#pragma once

#include <functional>
#include <optional>
#include <string>

#include "database/database.h"

namespace tolvarek_desktop::services::vault {

// What the vault's operations see of the application: the pool of the open vault, read at the
// moment of the call (after the caller took the vault lock), and the database file's path. The
// operations that open the vault hand their pool back to the caller instead of storing it: the
// application keeps it in the session of that opening, and the vault is unlocked exactly while
// a session holds one. The application state owns both and outlives every call.
struct Vault {
  std::function<std::optional<db::Database>()> open_pool;
  const std::string& db_path;
};

}  // namespace tolvarek_desktop::services::vault
