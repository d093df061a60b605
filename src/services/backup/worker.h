#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/database.h"
#include "runtime/app_handle.h"
#include "runtime/bounded_queue.h"
#include "runtime/worker.h"
#include "services/background_worker.h"
#include "services/backup/backup_settings_store.h"
#include "services/backup/backup_sources.h"
#include "services/service_error.h"
#include "types/backup.h"

namespace tolvarek_desktop::services::backup {

// The remote copy of a backup built from the given sources (push_remote_backup with the session's
// handles).
using RemotePush = std::function<TextResult<tolvarek_types::RemoteBackupCreated>(const BackupSources&)>;

enum class BackupCommand : std::uint8_t { ManualTrigger, Shutdown };

inline constexpr std::size_t kWorkerQueueCapacity = 16;
inline constexpr std::int64_t kManagedKept = 7;

// The engine as unlock shares it with the worker.
struct SharedEngine {
  std::mutex mutex;
  BackupEngine engine;
  SharedEngine(std::filesystem::path bkm, const BackupKey& key) : engine(std::move(bkm), key) {}
};

// What a cycle reaches outside the worker: the vault and its paths, and the remote push.
struct BackupWorkerDeps {
  BackupSources sources;
  // The remote copy after a managed backup: the snapshot's id or the failure text. Given the
  // worker's own sources, so that it stops with the worker.
  RemotePush push_remote;
  std::chrono::milliseconds catch_up_delay{std::chrono::seconds(3)};
  std::chrono::milliseconds first_tick{std::chrono::seconds(60)};
  std::chrono::milliseconds period{std::chrono::seconds(300)};
  // The Unix time a managed backup is stamped with (its file name carries the second); the system
  // clock when empty.
  std::function<std::uint64_t()> now;
};

// One managed backup: written into "backups" beside the database, registered, pruned to the 7
// newest, recorded in the settings store. Throws its failure text ("database locked" while locked).
WrittenBackup run_managed_backup_attempt(const BackupWorkerDeps& deps, const std::string& reason);
// The registered managed backups, 0 when they cannot be counted.
std::int64_t managed_backup_count(const BackupWorkerDeps& deps);

// What a killed or failed backup left in the managed folder, put right when the worker starts:
// the temporary files of its writes are removed, and a complete backup of ours that the registry
// does not list (the vault locked, or the process ended, between the file and its record) is
// entered as a managed backup. Only our own names in that folder are touched. Nothing when the
// vault is locked.
struct ManagedFolderTidied {
  std::size_t temporaries_removed = 0;
  std::size_t backups_listed = 0;
};
ManagedFolderTidied tidy_managed_folder(const BackupWorkerDeps& deps);

// The backup worker: one thread per unlocked vault, a queue of 16 commands, a first tick after
// 60 s and one every 300 s; no command is read while a cycle runs.
class BackupWorker : public BackgroundWorker {
 public:
  static std::shared_ptr<BackupWorker> start(runtime::AppHandle& app, std::shared_ptr<SharedEngine> engine,
                                             BackupWorkerDeps deps);
  ~BackupWorker() override;

  // Waits for room; false when the worker has ended.
  bool send(BackupCommand command);
  void shutdown() override;
  bool wait_stopped(std::chrono::milliseconds timeout) override;

 private:
  using Queue = runtime::BoundedQueue<BackupCommand>;
  BackupWorker() = default;
  static void run(runtime::AppHandle& app, std::shared_ptr<SharedEngine> engine, std::optional<BackupWorkerDeps>& deps,
                  const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  // Set by shutdown: from then on every step finds the vault locked, whatever clone it holds.
  std::shared_ptr<std::atomic<bool>> stopping_;
  // The vault clone the steps take, released at shutdown so that the pool closes with the step
  // under way rather than with the worker.
  struct VaultSource {
    std::mutex mutex;
    std::function<std::optional<db::Database>()> open;
  };
  std::shared_ptr<VaultSource> vault_;
  void stop_now();
  runtime::StoppableWorker thread_;
};

}  // namespace tolvarek_desktop::services::backup
