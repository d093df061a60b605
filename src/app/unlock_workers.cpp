/*
 * Opens the search index and starts the background workers that serve an unlocked vault, and keeps
 * the one UnlockWorkers object through which the process reaches these steps. For full-text search
 * the order is index, worker, then a queued full rebuild; the embedding worker is likewise started
 * before its rebuild is queued. A null index or worker is passed along as "not available", and the
 * later search steps then do nothing. The installed object sits behind a mutex and can be
 * replaced.
 */
#include "app/unlock_workers.h"

#include <mutex>
#include <stdexcept>

#include "app/calendar_remote.h"
#include "build_info.h"
#include "crypto/secure_buffer.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "runtime/thread_pool.h"
#include "services/backup/entry.h"
#include "services/calendar/entry.h"
#include "services/search/entry.h"

namespace tolvarek_desktop::app {

// A derived cache never blocks the unlock: an index that cannot be opened even after being
// wiped leaves the search on its LIKE scan.
std::shared_ptr<services::SearchIndex> UnlockWorkers::open_search_index(const db::Database& db,
                                                                        const std::string& db_path) {
  auto opened = services::SearchIndex::open_or_create(db, db_path);
  if (!opened) {
    TLOG_ERROR("unlock", "search index unavailable", {"error", opened.error().display()});
    return nullptr;
  }
  return std::move(opened).value();
}
// Built on the blocking pool after the unlock has answered; a failure is left to the embedding
// worker's rebuild. A lock meanwhile clears the index, and the late build is then not published.
void UnlockWorkers::build_vector_index(services::VectorIndex& index, const db::Database& db) {
  (void)runtime::blocking_pool().try_post([index, db]() mutable {
    // The task works on its own copies of the index and database handles, so it does not need the
    // caller's references to be alive when it runs.
    auto built = index.build_from_db(db);
    if (!built) TLOG_ERROR("vector_index", "vector index build failed", {"error", built.error().display()});
  });
}
std::shared_ptr<services::EmbeddingWorker> UnlockWorkers::start_embedding_worker(const db::Database& db,
                                                                                 services::VectorIndex& index,
                                                                                 runtime::AppHandle& app,
                                                                                 const std::string& db_path,
                                                                                 const std::string& model_cache_dir) {
  // Without a model source the worker would only fail to load, again and again: search by
  // meaning is simply not there, and word search needs no worker of its own.
  if (!services::ai::model_source_configured()) {
    TLOG_INFO("unlock", "no model source in this build, embedding worker not started");
    return nullptr;
  }
  // A status event that cannot be sent must not disturb the indexing, so exceptions from emit are
  // dropped. The handle is captured by reference and has to outlive the worker.
  auto emit_status = [&app](const std::string& status, const std::string& message) {
    try {
      app.emit("indexing://status", {{"status", status}, {"message", message}});
    } catch (const std::exception&) {
    }
  };
  services::EmbeddingWorkerContext ctx{
      db, index, db_path, model_cache_dir, services::ai::create_embedding_provider, emit_status, nullptr};
  return services::EmbeddingWorker::start(std::move(ctx));
}
// No worker means nothing to rebuild. A refused enqueue is thrown as a runtime_error, unlike the
// failure to open the index, so the caller must be ready to catch it.
void UnlockWorkers::enqueue_embedding_rebuild(const std::shared_ptr<services::EmbeddingWorker>& worker) {
  if (!worker) return;
  if (auto error = worker->enqueue(services::RebuildAll{})) throw std::runtime_error(*error);
}
// Without an index there is nothing to write to, so the result is null, which
// enqueue_search_rebuild accepts.
std::shared_ptr<services::SearchIndexWorker> UnlockWorkers::start_search_index_worker(
    const db::Database& db, const std::shared_ptr<services::SearchIndex>& index) {
  if (!index) return nullptr;
  return services::SearchIndexWorker::start(db, index);
}
void UnlockWorkers::enqueue_search_rebuild(const std::shared_ptr<services::SearchIndexWorker>& worker) {
  if (!worker) return;
  if (auto error = worker->enqueue(services::RebuildAll{})) throw std::runtime_error(*error);
}
// The salt is itself derived from the master key, so the backup key needs no other input and no
// stored salt.
services::BackupKey UnlockWorkers::derive_backup_key(const db::MasterKey& master) {
  auto salt = services::derive_backup_salt(master.bytes());
  return services::BackupKey::derive(master.bytes(), salt.bytes());
}
std::shared_ptr<services::backup::BackupWorker> UnlockWorkers::start_backup_worker(runtime::AppHandle& app,
                                                                                   const BackupEngineConfig& config,
                                                                                   const services::BackupKey& key) {
  namespace backup = services::backup;
  // The engine gets the backup key rather than the master key, and is handed over to the worker
  // below.
  auto engine = std::make_shared<backup::SharedEngine>(config.bkm_path, key);
  backup::BackupWorkerDeps deps;
  deps.sources.open_vault = config.open_vault;
  deps.sources.db_path = config.db_path;
  // An unknown home folder becomes an empty path instead of stopping the worker from starting.
  deps.sources.home_dir = runtime::user_home_dir().value_or(std::filesystem::path());
  deps.sources.config_dir = app.app_config_dir();
  deps.sources.app_version = build_info::kVersion;
  deps.push_remote = config.push_remote;
  return backup::BackupWorker::start(app, std::move(engine), std::move(deps));
}
void UnlockWorkers::load_signing_keys(services::CryptoTransportService& transport, const db::MasterKey& master) {
  // The transport receives a key derived from the master key, not the master key itself. The view
  // points into this local buffer, so it is valid only during the call.
  crypto::SecureBuffer db_key = services::derive_db_key(master.bytes());
  transport.initialize(db_key.view());
}
std::shared_ptr<services::calendar_sync::CalendarSyncWorker> UnlockWorkers::start_calendar_worker(
    const db::Database& db, const services::AccountService& account, runtime::AppHandle& app,
    const std::shared_ptr<services::AuthedHttpClient>& http) {
  return services::calendar_sync::CalendarSyncWorker::start(db, account, app, calendar_remote(http));
}

namespace {
// Guards the pointer returned by installed(), which must be called with this mutex held for both
// reading and replacing.
std::mutex g_mutex;
std::shared_ptr<UnlockWorkers>& installed() {
  static std::shared_ptr<UnlockWorkers> w = std::make_shared<UnlockWorkers>();
  return w;
}
}  // namespace

// Returns a copy of the shared pointer, so a caller keeps its object alive even if another is
// installed meanwhile.
std::shared_ptr<UnlockWorkers> unlock_workers() {
  std::lock_guard lock(g_mutex);
  return installed();
}

// Passing null puts a fresh default object back, so unlock_workers() never returns null.
void install_unlock_workers(std::shared_ptr<UnlockWorkers> workers) {
  std::lock_guard lock(g_mutex);
  installed() = workers ? std::move(workers) : std::make_shared<UnlockWorkers>();
}

}  // namespace tolvarek_desktop::app
