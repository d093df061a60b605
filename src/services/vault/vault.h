#pragma once

#include <string>

#include "database/database.h"
#include "runtime/slot.h"

namespace tolvarek_desktop::services::vault {

// What the vault's operations see of the application: the slot of the open database (the vault
// is unlocked exactly while it holds one) and the database file's path. The application state
// owns both and outlives every call.
struct Vault {
  runtime::Slot<db::Database>& db;
  const std::string& db_path;
};

}  // namespace tolvarek_desktop::services::vault
