#include "services/vault/unlock.h"

#include <exception>
#include <mutex>
#include <set>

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

// The engine's result code for damaged pages (SQLITE_CORRUPT); the engine's header stays in database/.
constexpr int kSqliteCorrupt = 11;

// Result of the opening step on the blocking pool.
struct Opening {
  std::optional<db::Database> db;
  std::string message;
  bool wrong_key = false;
  bool newer_schema = false;
  // Set when the files themselves are at fault: `message` is then the refusal's text.
  bool damaged = false;
};

// The vaults whose last unlock found them damaged.
struct DamageSeen {
  std::mutex mutex;
  std::set<std::string> paths;
};

DamageSeen& damage_seen() {
  static DamageSeen seen;
  return seen;
}

void note_damage(const std::string& path, bool damaged) {
  DamageSeen& seen = damage_seen();
  std::lock_guard lock(seen.mutex);
  if (damaged) seen.paths.insert(path);
  else seen.paths.erase(path);
}

Opening damaged(std::string_view text) {
  Opening out;
  out.message = std::string(text);
  out.damaged = true;
  return out;
}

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
      // Only a failed unwrap is a wrong password; a file that does not parse is damaged.
      if (e.kind() == db::KeyFileError::Kind::Malformed) {
        TLOG_WARN("unlock", "key file damaged", {"error", std::string(e.what())});
        return damaged(kKeyFileDamaged);
      }
      out.wrong_key = e.wrong_secret();
      out.message = std::string("io error: ") + e.what();
      return out;
    } catch (const std::exception& e) {
      out.message = std::string("io error: ") + e.what();
      return out;
    }
    try {
      out.db.emplace(db::Database::from_master_key(path, std::move(*key)));
    } catch (const db::DatabaseError& e) {
      // The key file's tag proved the key: a vault it does not open is damaged, not locked by
      // another password.
      if (e.wrong_key() || (e.kind == db::DatabaseError::Kind::Sqlite && (e.sqlite_code & 0xff) == kSqliteCorrupt)) {
        TLOG_WARN("unlock", "vault file damaged", {"error", e.display()});
        return damaged(kVaultFileDamaged);
      }
      throw;
    }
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
  if (o.damaged) {
    crash_report("db.unlock.vault_damaged", "warning");
    return o.message;
  }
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

bool unlock_found_damage(const std::string& db_path) {
  DamageSeen& seen = damage_seen();
  std::lock_guard lock(seen.mutex);
  return seen.paths.count(db_path) > 0;
}

void forget_unlock_damage(const std::string& db_path) { note_damage(db_path, false); }

std::optional<std::string> unlock_refusal_for_state(const std::string& db_path,
                                                    const std::vector<std::filesystem::path>& also_used) {
  switch (check_database_state_logic(db_path)) {
    case DatabaseState::VaultMissing:
      TLOG_WARN("unlock", "unlock rejected", {"reason", "vault_file_missing"});
      return std::string(kVaultFileMissing);
    case DatabaseState::Corrupted: {
      const bool key = file_exists(db::mkw_path_for_db(db_path)) || file_exists(db::salt_path_for_db(db_path));
      TLOG_WARN("unlock", "unlock rejected", {"reason", key ? "vault_file_damaged" : "key_file_missing"});
      return std::string(key ? kVaultFileDamaged : kKeyFileDamaged);
    }
    case DatabaseState::FirstRun:  // no key file either: its loading refuses before any opening
      return std::nullopt;
    case DatabaseState::Inconsistent:
    case DatabaseState::Ready: break;
  }
  if (auto unusable = first_unusable_vault_file(db_path, also_used)) {
    TLOG_WARN("unlock", "unlock rejected", {"reason", "vault_files_unreadable"},
              {"file", unusable->filename().string()});
    return std::string(kVaultFilesUnreadable);
  }
  return std::nullopt;
}

TextResult<db::Database> unlock_database_internal(Vault vault, std::string_view password) {
  const std::string& path = vault.db_path;
  if (is_blank(path)) return std::string("database path is required");
  if (is_blank(password)) return std::string("password required");
  // Before anything opens a file: an empty or missing vault would be made anew by the opening.
  if (auto refused = unlock_refusal_for_state(path)) return *refused;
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

  // Narrowed before the first connection: narrowing opens and closes each file, and any close of
  // a file by this process drops the POSIX locks SQLite holds on it. The journals and the search
  // index made later take the narrowed vault file's mode.
  narrow_vault_file_modes(path);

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
  // Kept until an opening succeeds: a wrong password tried after proves nothing about the files.
  if (opened.damaged || opened.db) note_damage(path, opened.damaged);
  if (!opened.db) return classify(opened);

  create_sentinel(path);
  TLOG_INFO("unlock", "unlock_database succeeded");
  return std::move(*opened.db);
}

}  // namespace tolvarek_desktop::services::vault
