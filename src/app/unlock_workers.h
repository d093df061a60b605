#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/database.h"
#include "database/master_key.h"
#include "runtime/app_handle.h"
#include "services/account/entry.h"
#include "services/auth_http/entry.h"
#include "services/background_worker.h"
#include "services/backup/entry.h"
#include "services/calendar/entry.h"
#include "services/search/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::app {

// What the backup engine is given at unlock, in this order.
struct BackupEngineConfig {
  std::string db_path;
  std::string db_dir;
  std::string bkm_path;
  std::string temp_dir;  // private per-user staging folder (0700)
  std::string remote_base_url;
  // The open vault, or nothing once it is locked: every backup step asks again.
  std::function<std::optional<db::Database>()> open_vault;
  // The remote copy after a managed backup (snapshot id, or throws its failure text); may be empty.
  services::backup::RemotePush push_remote;
};

// The one place where unlock brings up the subsystems that need the open vault. The unlock
// flow calls these in the order they are declared; every start is given a fresh copy of the
// handle. A failure is thrown as an exception whose what() is the text the unlock fails with;
// the flow then locks the vault again before answering. The default implementation starts
// nothing: each subsystem overrides its own step when it exists.
class UnlockWorkers {
 public:
  virtual ~UnlockWorkers() = default;

  virtual std::shared_ptr<services::SearchIndex> open_search_index(const db::Database& db, const std::string& db_path);
  virtual void build_vector_index(services::VectorIndex& index, const db::Database& db);
  // Nothing in a build without a model source (`services::ai::model_source_configured`).
  virtual std::shared_ptr<services::EmbeddingWorker> start_embedding_worker(const db::Database& db,
                                                                            services::VectorIndex& index,
                                                                            runtime::AppHandle& app,
                                                                            const std::string& db_path,
                                                                            const std::string& model_cache_dir);
  // Queues the full rebuild; throws when the worker's queue is closed (logged, not fatal).
  virtual void enqueue_embedding_rebuild(const std::shared_ptr<services::EmbeddingWorker>& worker);
  virtual std::shared_ptr<services::SearchIndexWorker> start_search_index_worker(
      const db::Database& db, const std::shared_ptr<services::SearchIndex>& index);
  virtual void enqueue_search_rebuild(const std::shared_ptr<services::SearchIndexWorker>& worker);
  // The backup key under the vault's master key; throws when it cannot be made (the backup is
  // then off for this opening, nothing else).
  virtual services::BackupKey derive_backup_key(const db::MasterKey& master);
  virtual std::shared_ptr<services::backup::BackupWorker> start_backup_worker(runtime::AppHandle& app,
                                                                              const BackupEngineConfig& config,
                                                                              const services::BackupKey& key);
  // The signing keys of the online service, stored under a key derived from the master key.
  virtual void load_signing_keys(services::CryptoTransportService& transport, const db::MasterKey& master);
  // The calendar worker pulls and pushes through the state's authenticated client `http`.
  virtual std::shared_ptr<services::calendar_sync::CalendarSyncWorker> start_calendar_worker(
      const db::Database& db, const services::AccountService& account, runtime::AppHandle& app,
      const std::shared_ptr<services::AuthedHttpClient>& http);
};

// The process's implementation (the default one until a subsystem installs its own).
std::shared_ptr<UnlockWorkers> unlock_workers();
void install_unlock_workers(std::shared_ptr<UnlockWorkers> workers);

}  // namespace tolvarek_desktop::app
