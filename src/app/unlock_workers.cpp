#include "app/unlock_workers.h"

#include <mutex>
#include <stdexcept>

#include "app/calendar_remote.h"
#include "services/calendar_sync/worker.h"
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
UnlockWorkers::Worker UnlockWorkers::start_backup_worker(runtime::AppHandle&, const BackupEngineConfig&,
                                                         const services::BackupKey&) {
  return nullptr;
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
