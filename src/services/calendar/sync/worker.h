#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "database/database.h"
#include "domain/local_time.h"
#include "runtime/app_handle.h"
#include "runtime/bounded_queue.h"
#include "runtime/worker.h"
#include "services/account/entry.h"
#include "services/background_worker.h"
#include "services/calendar/sync/remote.h"

// The calendar worker: while the vault is unlocked it pulls the external agenda and then pushes
// the export, at once, again `wait` after each run, and once more for every queued trigger.
namespace tolvarek_desktop::services::calendar_sync {

inline constexpr const char* kSyncedEvent = "calendar-sync://synced";

enum class CalendarSyncCommand : std::uint8_t { ManualTrigger = 0, Shutdown = 1 };

struct CalendarWorkerOptions {
  std::chrono::milliseconds wait = std::chrono::seconds(900);
  const domain::Clock* clock = &domain::system_clock();
};

// What one run needs.
struct CalendarCycleContext {
  db::Database db;
  AccountService account;
  runtime::AppHandle& app;
  std::shared_ptr<CalendarRemote> remote;
  const domain::Clock& clock;
};

// The pull of [now - 7 days, now + 90 days]: fetch, merge, then "calendar-sync://synced". A
// failure is logged and skips the rest. `stop` is read before the merge.
void run_sync_cycle(const CalendarCycleContext& ctx, const std::atomic<bool>& stop);
// The export push while the export is enabled; silent when it is not.
void run_export_cycle(const CalendarCycleContext& ctx);

class CalendarSyncWorker final : public BackgroundWorker {
 public:
  static std::shared_ptr<CalendarSyncWorker> start(db::Database db, AccountService account, runtime::AppHandle& app,
                                                   std::shared_ptr<CalendarRemote> remote,
                                                   CalendarWorkerOptions options = {});
  ~CalendarSyncWorker() override;

  // Queues a command, waiting while 4 are queued. False once the worker has ended.
  bool send(CalendarSyncCommand command);
  // Asks for an immediate run.
  bool trigger() { return send(CalendarSyncCommand::ManualTrigger); }
  // Marks the stop (a cycle under way skips its remaining steps), queues Shutdown and returns.
  void shutdown() override;
  bool wait_stopped(std::chrono::milliseconds timeout) override;
  bool running() const { return shared_->running.load(); }

  static constexpr std::size_t kQueueCapacity = 4;
  struct Shared {
    runtime::BoundedQueue<CalendarSyncCommand> queue{kQueueCapacity};
    std::atomic<bool> running{true};
    std::atomic<bool> stop{false};
  };

 private:
  CalendarSyncWorker() = default;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  runtime::StoppableWorker thread_;
};

}  // namespace tolvarek_desktop::services::calendar_sync
