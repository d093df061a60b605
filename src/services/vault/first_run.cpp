/*
 * Creates a vault for the first time and leaves it locked. The outer call runs the bootstrap on
 * the blocking pool, reports a failure to the log and to telemetry, and writes the sentinel once
 * the database exists. The bootstrap refuses unsuitable states first, then claims the vault,
 * stores the wrapped key and creates the database.
 */
#include "services/vault/first_run.h"

#include <exception>

#include "database/database.h"
#include "database/key_files/mkw_file.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/vault/database_state.h"
#include "services/vault/unlock.h"
#include "services/vault/vault_claim.h"
#include "services/vault/vault_text.h"
#include "telemetry/crash_client.h"

namespace tolvarek_desktop::services::vault {

std::optional<std::string> bootstrap_master_password(const std::filesystem::path& db_path, std::string_view password) {
  if (is_blank(password)) return std::string("password required");
  if (file_exists(db_path)) return std::string("database already exists");
  // A key file whose vault is gone: a new vault here would replace the one that may come back.
  if (check_database_state_logic(db_path) == DatabaseState::VaultMissing) return std::string(kVaultFileMissing);
  // The claim is a local, held until return, so it covers both the key file and the database
  // creation.
  auto claim = claim_vault(db_path);
  if (!claim) return claim.error();
  db::MasterKey key = db::MasterKey::generate();
  try {
    // The key is stored before the database is made, so no database is ever encrypted under a key
    // that was not saved. It must also precede the move of `key` below.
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

std::optional<std::string> save_master_password(const std::filesystem::path& db_path, std::string_view password) {
  std::optional<std::string> failure;
  try {
    failure = runtime::run_blocking([&] { return bootstrap_master_password(db_path, password); });
  } catch (const std::exception& e) {
    // Exceptions from the pool itself join the same failure path, so they are logged and reported
    // too.
    failure = std::string(e.what());
  }
  if (failure) {
    TLOG_ERROR("db", "save_master_password failed", {"error", *failure});
    if (auto client = telemetry::current_client()) client->capture_message("db.save_master_password.failed", "error");
    return failure;
  }
  create_sentinel(db_path);
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::vault
