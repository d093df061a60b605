#include "services/vault/unlock.h"

#include <exception>

#include "database/key_files/mkw_file.h"
#include "database/legacy.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/vault/database_state.h"
#include "services/vault/vault_busy_guard.h"
#include "services/vault/vault_files.h"
#include "services/vault/vault_text.h"
#include "telemetry/crash_client.h"

namespace tolvarek_desktop::services::vault {

namespace {

void crash_report(const std::string& message, const std::string& level) {
  if (auto client = telemetry::current_client()) client->capture_message(message, level);
}

// Result of the opening step on the blocking pool.
struct Opening {
  std::optional<db::Database> db;
  std::string message;
  bool wrong_key = false;
  bool newer_schema = false;
};

Opening open_vault(const std::string& path, const std::string& password) {
  Opening out;
  try {
    if (db::migration_needed(path)) {
      std::optional<db::MasterKey> key;
      {
        std::unique_ptr<db::Connection> legacy;
        try {
          legacy = db::open_legacy(path, password);
        } catch (const db::KeyFileError& e) {
          out.wrong_key = e.wrong_secret();
          out.message = out.wrong_key ? std::string(kInvalidMasterPassword) : std::string(e.what());
          return out;
        }
        TLOG_INFO("unlock", "running master key migration");
        try {
          key.emplace(db::run_migration(path, password, *legacy));
        } catch (const std::exception& e) {
          out.message = std::string("migration failed: ") + e.what();
          return out;
        }
      }
      out.db.emplace(db::Database::from_master_key(path, std::move(*key)));
      return out;
    }
    std::optional<db::MasterKey> key;
    try {
      key.emplace(db::load_master_key(path, password));
    } catch (const db::KeyFileError& e) {
      out.wrong_key = e.wrong_secret();
      out.message = std::string("io error: ") + e.what();
      return out;
    } catch (const std::exception& e) {
      out.message = std::string("io error: ") + e.what();
      return out;
    }
    out.db.emplace(db::Database::from_master_key(path, std::move(*key)));
  } catch (const db::DatabaseError& e) {
    out.db.reset();
    out.message = e.display();
    out.wrong_key = e.wrong_key();
    out.newer_schema = e.kind == db::DatabaseError::Kind::NewerSchema;
  } catch (const std::exception& e) {
    out.db.reset();
    out.message = e.what();
  }
  return out;
}

std::string classify(const Opening& o) {
  if (o.newer_schema) {
    TLOG_WARN("unlock", "unlock rejected", {"reason", "schema_from_newer_version"});
    crash_report("db.unlock.schema_from_newer_version", "warning");
    return std::string(kSchemaFromNewerVersion);
  }
  if (o.wrong_key) {
    TLOG_WARN("unlock", "unlock rejected", {"reason", "invalid_master_password"});
    crash_report("db.unlock.invalid_password", "warning");
    return std::string(kInvalidMasterPassword);
  }
  TLOG_ERROR("db", "unlock_database failed", {"error", o.message});
  crash_report("db.unlock.failed", "error");
  return o.message;
}

}  // namespace

TextResult<db::Database> unlock_database_internal(Vault vault, std::string_view password) {
  const std::string& path = vault.db_path;
  if (is_blank(path)) return std::string("database path is required");
  if (is_blank(password)) return std::string("password required");
  // No update is installed and no restart happens while the vault is being opened or migrated.
  services::VaultBusyGuard busy("unlock");

  db::MigrationState marker = db::read_migration_state(path);
  if (marker != db::MigrationState::Absent) {
    TLOG_INFO("unlock", "resuming interrupted migration", {"state", std::string(db::migration_state_text(marker))});
    try {
      if (!db::resume_migration(path)) {
        TLOG_INFO("unlock", "migration rolled back — will retry migration on this login");
      }
    } catch (const std::exception& e) {
      return std::string("migration resume failed: ") + e.what();
    }
  }

  TLOG_INFO("unlock", "unlock_database attempt started", {"db_path", path},
            {"mkw_exists", file_exists(db::mkw_path_for_db(path))}, {"db_exists", file_exists(path)});

  Opening opened;
  try {
    opened = runtime::run_blocking([path = path, pw = std::string(password)]() mutable {
      Opening o = open_vault(path, pw);
      crypto::secure_wipe(pw);
      return o;
    });
  } catch (const std::exception& e) {
    opened = Opening{};
    opened.message = std::string("unlock task failed: ") + e.what();
  }
  if (!opened.db) return classify(opened);
  // The journals of an open database exist by now and are narrowed with it; the search index,
  // opened after this step, creates its own journals with its narrowed file's mode.
  narrow_vault_file_modes(path);

  create_sentinel(path);
  TLOG_INFO("unlock", "unlock_database succeeded");
  return std::move(*opened.db);
}

}  // namespace tolvarek_desktop::services::vault
