#include "app/vault_session.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/backup_actions.h"
#include "crypto/secure_buffer.h"
#include "database/master_key.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "services/backup/entry.h"
#include "services/request_log.h"
#include "services/vault/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::app {

namespace fs = std::filesystem;
namespace vault = services::vault;

namespace {

constexpr const char* kDefaultBackupServiceUrl = "https://backup.tolvarek.app";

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

std::optional<std::string> unlock_database(AppState& state, runtime::AppHandle& app, std::string_view password,
                                           UnlockWorkers& workers) {
  const services::RequestLog log("unlock", "unlock_database");

  auto vault_lock = vault::hold_vault_lock();
  recover_interrupted_restore(state.db_path);
  if (auto failure = vault::unlock_database_internal(state.vault(), password)) return failure;
  vault::clear_recovery_mark(state.vault());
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

    // No worker at all in a build without a model source: search by meaning is not offered.
    if (auto embedding = workers.start_embedding_worker(*db, state.vector_index, app, path, model_cache_dir(app))) {
      try {
        workers.enqueue_embedding_rebuild(embedding);
      } catch (const std::exception& e) {
        TLOG_WARN("startup", "failed to notify embedding worker at startup — worker channel may be closed",
                  {"error", std::string(e.what())});
      }
      TLOG_INFO("unlock", "embedding worker started, RebuildAll enqueued");
      replace_worker(state.embedding_worker, std::move(embedding));
      TLOG_INFO("unlock", "embedding worker stored in app state");
    }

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

  log.succeeded(logging::Level::Info);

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
    auto staging = vault::prepare_backup_staging_dir();
    config.temp_dir = staging ? staging->string() : std::string();
    config.remote_base_url = backup_service_base_url();
    // The worker keeps a clone of the open vault and shared handles, never the state itself: it
    // stops using them when the vault locks, and may outlive this call on its own thread.
    std::optional<db::Database> opened = state.db.get();
    config.open_vault = [opened]() { return opened; };
    config.push_remote = [http = state.auth_http,
                          keys = state.crypto_transport](const services::backup::BackupSources& sources) {
      return push_remote_backup(RemotePushContext{http, keys, sources});
    };

    std::optional<services::BackupKey> backup_key;
    try {
      auto salt = services::derive_backup_salt(master->bytes());
      backup_key.emplace(services::BackupKey::derive(master->bytes(), salt.bytes()));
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
      crypto::SecureBuffer db_key = services::derive_db_key(key.bytes());
      try {
        state.crypto_transport->initialize(db_key.view());
      } catch (const std::exception& e) {
        TLOG_WARN("crypto", "signing keys could not be loaded", {"error", std::string(e.what())});
      }
      TLOG_INFO("unlock", "crypto transport initialized");
    });

    db = state.db.get();
    if (!db) return fail("db unavailable after unlock");
    replace_worker(state.calendar_worker,
                   workers.start_calendar_worker(*db, state.account_service, app, state.auth_http));
    TLOG_INFO("unlock", "calendar sync worker started");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> lock_database(AppState& state, std::chrono::milliseconds drain_bound) {
  auto vault_lock = vault::hold_vault_lock();
  if (!state.vault_leases.close_and_drain(drain_bound)) {
    TLOG_WARN("unlock", "lock refused: the vault is still in use", {"live_leases", state.vault_leases.live()});
    return std::string(kLockRefusedText);
  }
  // The calendar task may be finishing a step on its own clone of the vault; it stops before its
  // next step, so the file is left alone once at most one request has ended.
  std::optional<AppState::Worker> calendar = state.calendar_worker.get();
  state.lock();
  if (calendar && *calendar) (void)(*calendar)->wait_stopped(std::chrono::seconds(2));
  vault::clear_recovery_mark(state.vault());
  state.vault_leases.open();
  return std::nullopt;
}

}  // namespace tolvarek_desktop::app
