#include "services/vault/unlock.h"

#include <array>
#include <exception>
#include <filesystem>

#include "app_state.h"
#include "crypto/uuid.h"
#include "database/legacy.h"
#include "database/key_files/mkw_file.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "runtime/thread_pool.h"
#include "services/backup_key.h"
#include "services/vault/backup_staging.h"
#include "services/vault_busy_guard.h"
#include "services/vault/database_state.h"
#include "services/vault/vault_lock.h"
#include "services/vault/vault_text.h"
#include "telemetry/crash_client.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultBackupServiceUrl = "https://backup.tolvarek.app";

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

// Stores a new worker; the one it replaces is told to stop first.
void replace_worker(runtime::Slot<AppState::Worker>& slot, AppState::Worker worker) {
  auto previous = slot.take();
  if (previous && *previous) (*previous)->shutdown();
  if (worker) slot.set(std::move(worker));
}

// Stops what an earlier unlock started, so two sets never run side by side.
void stop_previous_workers(AppState& state) {
  replace_worker(state.search_worker, nullptr);
  replace_worker(state.embedding_worker, nullptr);
  state.search_index.take();
  replace_worker(state.backup_worker, nullptr);
  replace_worker(state.calendar_worker, nullptr);
}

std::string model_cache_dir(runtime::AppHandle& app) {
  std::string data_dir;
  try {
    data_dir = app.app_data_dir();
  } catch (const std::exception&) {
  }
  return data_dir.empty() ? std::string("models") : (fs::path(data_dir) / "models").string();
}

}  // namespace

std::string backup_service_base_url() {
  if (auto v = runtime::text_env("TOLVAREK_BACKUP_URL")) return *v;
  return kDefaultBackupServiceUrl;
}

std::optional<std::string> unlock_database_internal(AppState& state, std::string_view password) {
  const std::string& path = state.db_path;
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

  state.db.with([&](std::optional<db::Database>& slot) {
    slot = std::move(*opened.db);
    create_sentinel(path);
    TLOG_INFO("unlock", "unlock_database succeeded");
  });
  return std::nullopt;
}

std::optional<std::string> unlock_database(AppState& state, runtime::AppHandle& app, std::string_view password,
                                           UnlockWorkers& workers) {
  std::string request_id = crypto::random_uuid_v4();
  TLOG_INFO("unlock", "unlock_database started", {"request_id", request_id});

  auto vault_lock = hold_vault_lock();
  if (auto failure = unlock_database_internal(state, password)) return failure;
  clear_recovery_mark(state);
  stop_previous_workers(state);

  // From here the handle is stored: any failure closes the vault again before it is reported.
  auto fail = [&](std::string message) -> std::optional<std::string> {
    TLOG_ERROR("unlock", "unlock failed after opening; vault locked again", {"error", message});
    state.lock();
    return message;
  };

  std::optional<db::Database> db = state.db.get();
  if (!db) return fail("database not initialized after unlock");
  const std::string& path = state.db_path;

  try {
    auto index = workers.open_search_index(*db, path);
    if (index) state.search_index.set(index);

    workers.build_vector_index(state.vector_index, *db);

    auto embedding = workers.start_embedding_worker(*db, state.vector_index, app, path, model_cache_dir(app));
    try {
      workers.enqueue_embedding_rebuild(embedding);
    } catch (const std::exception& e) {
      TLOG_WARN("startup", "failed to notify embedding worker at startup — worker channel may be closed",
                {"error", std::string(e.what())});
    }
    TLOG_INFO("unlock", "embedding worker started, RebuildAll enqueued");
    replace_worker(state.embedding_worker, std::move(embedding));
    TLOG_INFO("unlock", "embedding worker stored in app state");

    TLOG_INFO("unlock", "starting search index worker");
    auto search = workers.start_search_index_worker(*db, index);
    TLOG_INFO("unlock", "enqueuing search RebuildAll event");
    try {
      workers.enqueue_search_rebuild(search);
    } catch (const std::exception& e) {
      TLOG_WARN("startup", "failed to notify search index worker at startup — worker channel may be closed",
                {"error", std::string(e.what())});
    }
    TLOG_INFO("unlock", "search index worker started, RebuildAll enqueued");
    replace_worker(state.search_worker, std::move(search));
    TLOG_INFO("unlock", "search index worker stored in app state");
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  TLOG_INFO("unlock", "unlock_database succeeded", {"request_id", request_id});

  std::optional<db::MasterKey> master;
  state.db.with([&](std::optional<db::Database>& slot) {
    if (slot) master.emplace(slot->master_key());
  });
  if (!master) return fail("db unavailable after unlock");

  try {
    BackupEngineConfig config;
    config.db_path = path;
    fs::path parent = fs::path(path).parent_path();
    config.db_dir = parent.empty() ? path : parent.string();
    config.bkm_path = path + ".bkm";
    auto staging = prepare_backup_staging_dir();
    config.temp_dir = staging ? staging->string() : std::string();
    config.remote_base_url = backup_service_base_url();

    std::optional<BackupKey> backup_key;
    try {
      auto salt = derive_backup_salt(master->bytes());
      backup_key.emplace(BackupKey::derive(master->bytes(), salt.bytes()));
    } catch (const std::exception& e) {
      TLOG_WARN("backup", "backup key derivation failed — backup disabled", {"error", std::string(e.what())});
      return std::nullopt;
    }
    replace_worker(state.backup_worker, workers.start_backup_worker(app, config, *backup_key));
    TLOG_INFO("unlock", "backup worker started");
    master->wipe();

    state.db.with([&](std::optional<db::Database>& slot) {
      if (!slot) return;
      db::MasterKey key = slot->master_key();
      crypto::SecureBuffer db_key = derive_db_key(key.bytes());
      try {
        state.crypto_transport->initialize(db_key.view());
      } catch (const std::exception& e) {
        TLOG_WARN("crypto", "signing keys could not be loaded", {"error", std::string(e.what())});
      }
      TLOG_INFO("unlock", "crypto transport initialized");
    });

    db = state.db.get();
    if (!db) return fail("db unavailable after unlock");
    replace_worker(state.calendar_worker, workers.start_calendar_worker(*db, state.account_service, app));
    TLOG_INFO("unlock", "calendar sync worker started");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::vault
