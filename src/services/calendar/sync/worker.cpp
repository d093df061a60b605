/*
 * Runs the calendar pull and then the export push on one background thread, which afterwards waits
 * on a queue until a command arrives or the wait runs out. The handle and the thread share only
 * the Shared block with its queue and flags, so the thread can finish after the handle is gone.
 * Stopping takes two steps in a fixed order: the stop flag is set first, then Shutdown is queued
 * to wake a waiting thread. The cycles report failures to the log and not to the loop.
 */
#include "services/calendar/sync/worker.h"

#include <optional>
#include <vector>

#include "logging/log.h"
#include "services/calendar/export/push.h"
#include "services/calendar/export/sync.h"
#include "services/calendar/sync/store.h"

namespace tolvarek_desktop::services::calendar_sync {

namespace {

constexpr const char* kTarget = "calendar_sync";
constexpr const char* kExportTarget = "calendar_export";
// In seconds: 7 * 86400 = 604800 back and 90 * 86400 = 7776000 ahead.
constexpr std::int64_t kWindowBefore = 604800;
constexpr std::int64_t kWindowAfter = 7776000;

std::string window_bound(std::int64_t seconds) { return calendar_export::format_utc_seconds(seconds).value_or(""); }

}  // namespace

void run_sync_cycle(const CalendarCycleContext& ctx, const std::atomic<bool>& stop) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.now().time_since_epoch()).count();
  // The same two bounds go to the fetch and to the merge, so the merge deletes stale rows only
  // within the span that was asked for.
  const std::string from = window_bound(now - kWindowBefore);
  const std::string to = window_bound(now + kWindowAfter);
  TLOG_INFO(kTarget, "starting sync cycle", {"window_from", from}, {"window_to", to});
  auto events = ctx.remote->fetch_events(ctx.account.api_base_url, from, to);
  // A failed fetch must not reach the merge: treated as an empty pull, it would delete the stored
  // events of the window.
  if (!events) {
    TLOG_WARN(kTarget, "fetch failed — skipping sync cycle", {"error", events.error().message()});
    return;
  }
  TLOG_INFO(kTarget, "events fetched from API", {"count", static_cast<std::int64_t>(events.value().size())});
  // A lock that arrived during the request: the vault is closing, nothing more is written.
  if (stop.load()) return;
  auto merged = upsert_and_cleanup(ctx.db, events.value(), from, to);
  if (!merged) {
    TLOG_WARN(kTarget, "upsert failed — sync cycle aborted", {"error", merged.error().message()});
    return;
  }
  TLOG_INFO(kTarget, "sync cycle completed");
  // The event is sent only after a successful merge. The worker loop has no handler of its own, so
  // an exception from emit is stopped here.
  try {
    ctx.app.emit(kSyncedEvent, nullptr);
  } catch (...) {
    // The page may be gone; the next pull tells it again.
  }
}

// Called whether or not the pull before it succeeded, as run_sync_cycle returns nothing.
void run_export_cycle(const CalendarCycleContext& ctx) {
  bool enabled = false;
  try {
    // The connection lives only in this block, so it is not held during the push. A failed query
    // counts as export disabled, and failing to get a connection skips the push as well.
    auto conn = ctx.db.connection();
    try {
      enabled = calendar_export::is_export_enabled(*conn);
    } catch (const db::SqlError&) {
      enabled = false;
    }
  } catch (const db::DatabaseError&) {
    return;
  }
  if (!enabled) return;
  auto token = calendar_export::push_all_sessions(ctx.db, ctx.account, *ctx.remote, ctx.clock);
  if (token) {
    TLOG_INFO(kExportTarget, "periodic export push completed");
  } else {
    TLOG_WARN(kExportTarget, "periodic export push failed", {"error", token.error().message()});
  }
}

std::shared_ptr<CalendarSyncWorker> CalendarSyncWorker::start(db::Database db, AccountService account,
                                                              runtime::AppHandle& app,
                                                              std::shared_ptr<CalendarRemote> remote,
                                                              CalendarWorkerOptions options) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<CalendarSyncWorker> worker(new CalendarSyncWorker());
  auto shared = worker->shared_;
  shared->running = true;
  auto context = std::make_shared<std::optional<CalendarCycleContext>>();
  // The context keeps references to `app` and to the clock, so both must outlive the thread, and
  // options.clock must not be null.
  context->emplace(CalendarCycleContext{std::move(db), std::move(account), app, std::move(remote), *options.clock});
  // The thread captures `shared` and not `worker`; holding the worker would keep its destructor
  // from running while the loop lives.
  worker->thread_ = runtime::StoppableWorker("calendar-sync", [shared, context, wait = options.wait](std::stop_token) {
    TLOG_INFO(kTarget, "worker started");
    while (true) {
      if (shared->stop.load()) break;
      run_sync_cycle(**context, shared->stop);
      if (shared->stop.load()) break;
      run_export_cycle(**context);
      // The wait counts from the end of a run: with 900 seconds and a run of 40, runs start 940
      // seconds apart. A timeout yields no command and simply loops into the next run.
      const auto deadline = std::chrono::steady_clock::now() + wait;
      const std::optional<CalendarSyncCommand> command = shared->queue.pop_until(deadline);
      if (command == CalendarSyncCommand::Shutdown) break;
      if (command == CalendarSyncCommand::ManualTrigger) TLOG_INFO(kTarget, "manual trigger received");
    }
    TLOG_INFO(kTarget, "worker shutting down");
    // Once the queue is closed, send answers false instead of queuing a command that nobody would
    // read.
    shared->queue.close_and_clear();
    shared->running = false;
    // The database clone carries the master key: it goes with the task, not with the handle.
    context->reset();
  });
  return worker;
}

CalendarSyncWorker::~CalendarSyncWorker() {
  // The task may still be finishing a request; it ends on its own and nobody waits for it.
  shared_->stop = true;
  // try_push keeps the destructor from waiting on a full queue. If Shutdown does not fit, the
  // commands already queued wake the thread, and it sees the stop flag at the top of the loop.
  shared_->queue.try_push(CalendarSyncCommand::Shutdown);
  thread_.cancel_detached();
}

bool CalendarSyncWorker::send(CalendarSyncCommand command) { return shared_->queue.push(command); }

void CalendarSyncWorker::shutdown() {
  // The flag is set before the command so that a cycle under way sees it at its next check. Unlike
  // the destructor, this goes through send, which waits for room; a false result means the worker
  // has already ended.
  shared_->stop = true;
  (void)send(CalendarSyncCommand::Shutdown);
}

bool CalendarSyncWorker::wait_stopped(std::chrono::milliseconds timeout) { return thread_.wait_stopped(timeout); }

}  // namespace tolvarek_desktop::services::calendar_sync
