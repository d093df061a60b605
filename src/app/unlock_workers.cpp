#include "app/unlock_workers.h"

#include <mutex>
#include <stdexcept>

#include "app/calendar_remote.h"
#include "services/calendar_sync/worker.h"
#include "app/backup_actions.h"
#include "build_info.h"
#include "services/backup/worker.h"
#include "services/embedding_worker.h"
#include "services/search_worker.h"

namespace tolvarek_desktop::app {

std::shared_ptr<services::SearchIndex> UnlockWorkers::open_search_index(const db::Database&, const std::string&) {
  return nullptr;
}
void UnlockWorkers::build_vector_index(services::VectorIndex&, const db::Database&) {}
UnlockWorkers::Worker UnlockWorkers::start_embedding_worker(const db::Database&, services::VectorIndex&,
                                                            runtime::AppHandle&, const std::string&,
                                                            const std::string&) {
  return nullptr;
}
void UnlockWorkers::enqueue_embedding_rebuild(const Worker& worker) {
  auto embedding = std::dynamic_pointer_cast<services::EmbeddingWorker>(worker);
  if (!embedding) return;
  if (auto error = embedding->enqueue(services::RebuildAll{})) throw std::runtime_error(*error);
}
UnlockWorkers::Worker UnlockWorkers::start_search_index_worker(const db::Database&,
                                                               const std::shared_ptr<services::SearchIndex>&) {
  return nullptr;
}
void UnlockWorkers::enqueue_search_rebuild(const Worker& worker) {
  auto search = std::dynamic_pointer_cast<services::SearchIndexWorker>(worker);
  if (!search) return;
  if (auto error = search->enqueue(services::RebuildAll{})) throw std::runtime_error(*error);
}
UnlockWorkers::Worker UnlockWorkers::start_backup_worker(runtime::AppHandle& app, const BackupEngineConfig& config,
                                                         const services::BackupKey& key) {
  namespace backup = services::backup;
  auto engine = std::make_shared<backup::SharedEngine>(config.bkm_path, key);
  backup::BackupWorkerDeps deps;
  deps.sources.open_vault = config.open_vault;
  deps.sources.db_path = config.db_path;
  deps.sources.home_dir = user_home_dir().value_or(std::filesystem::path());
  deps.sources.config_dir = app.app_config_dir();
  deps.sources.app_version = build_info::kVersion;
  deps.push_remote = config.push_remote;
  return backup::BackupWorker::start(app, std::move(engine), std::move(deps));
}
UnlockWorkers::Worker UnlockWorkers::start_calendar_worker(const db::Database& db,
                                                           const services::AccountService& account,
                                                           runtime::AppHandle& app,
                                                           const std::shared_ptr<services::AuthedHttpClient>& http) {
  return services::calendar_sync::CalendarSyncWorker::start(db, account, app, calendar_remote(http));
}

namespace {
std::mutex g_mutex;
std::shared_ptr<UnlockWorkers>& installed() {
  static std::shared_ptr<UnlockWorkers> w = std::make_shared<UnlockWorkers>();
  return w;
}
}  // namespace

std::shared_ptr<UnlockWorkers> unlock_workers() {
  std::lock_guard lock(g_mutex);
  return installed();
}

void install_unlock_workers(std::shared_ptr<UnlockWorkers> workers) {
  std::lock_guard lock(g_mutex);
  installed() = workers ? std::move(workers) : std::make_shared<UnlockWorkers>();
}

}  // namespace tolvarek_desktop::app
