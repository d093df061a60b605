#include "services/vault/first_run.h"

#include <exception>

#include "database/database.h"
#include "database/key_files/mkw_file.h"
#include "logging/log.h"
#include "services/vault/database_state.h"
#include "services/vault/vault_text.h"

namespace tolvarek_desktop::services::vault {

std::optional<std::string> bootstrap_master_password(const std::filesystem::path& db_path, std::string_view password) {
  if (is_blank(password)) return std::string("password required");
  if (file_exists(db_path)) return std::string("database already exists");
  db::MasterKey key = db::MasterKey::generate();
  try {
    if (auto moved = db::save_new_master_key(db_path, key, password)) {
      TLOG_WARN("db", "existing .mkw moved aside before first-run set-up", {"moved_to", moved->string()});
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  try {
    db::Database opened = db::Database::from_master_key(db_path.string(), std::move(key));
    (void)opened;  // dropped at once: set-up leaves the vault locked
  } catch (const db::DatabaseError& e) {
    return e.display();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::vault
