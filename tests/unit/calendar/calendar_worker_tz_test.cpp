// Runs under TZ=Europe/Paris (set by CTest). The calendar worker's runs, triggers and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/vault_session.h"
#include "calendar_fixture.h"
#include "services/calendar/sync/worker.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
namespace calendar = services::calendar_sync;
using namespace std::chrono_literals;

// Polls `condition` for up to 30 s (the machine may be loaded).
template <typename F>
bool eventually(F&& condition) {
  // 6000 sleeps of 5 ms make the 30 s. The condition is tried once more after the last sleep, so a
  // change during it still counts.
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class Worker : public CalendarFixture {
 protected:
  // The worker runs on its own thread with a pointer to the fixture's clock, so it must have
  // stopped before the fixture is destroyed. A test that resets worker_ itself skips this.
  void TearDown() override {
    if (worker_) {
      worker_->shutdown();
      EXPECT_TRUE(worker_->wait_stopped(10s));
    }
  }
  // The default wait of 15 minutes is far longer than the polling limit, so runs counted by a test
  // come from the start or from triggers, not from the timer.
  void start(std::chrono::milliseconds wait = 900s) {
    worker_ = calendar::CalendarSyncWorker::start(*db_, account_, app_, remote_, {.wait = wait, .clock = &clock_});
  }
  // The worker's thread changes the remote while the test reads it, hence the lock here and in
  // pushes().
  int fetches() {
    std::lock_guard lock(remote_->mutex);
    return remote_->fetches;
  }
  std::size_t pushes() {
    std::lock_guard lock(remote_->mutex);
    return remote_->pushed.size();
  }
  std::size_t synced_events() {
    std::size_t n = 0;
    for (const auto& e : app_.emitted()) n += e.event == "calendar-sync://synced" && e.payload.is_null();
    return n;
  }
  std::shared_ptr<MemoryCalendarRemote> remote_ = std::make_shared<MemoryCalendarRemote>();
  services::AccountService account_{"https://portal.example", "https://api.example"};
  std::shared_ptr<calendar::CalendarSyncWorker> worker_;
};

TEST_F(Worker, FirstRunAtOnceAndTheExportFollowsAFailedPull) {
  exec("INSERT INTO app_settings (key, value) VALUES ('calendar_export_enabled', 'true')");
  remote_->fetch_error = calendar::CalendarSyncError::http("status 500 on https://api.example/calendar-sync/events");
  start();
  // The push comes after the pull in a run, so once it is seen the fetch count below is settled.
  ASSERT_TRUE(eventually([&] { return pushes() == 1; }));
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(synced_events(), 0u);
  // The window of the fixture's clock, 2025-06-15T10:00:00Z.
  EXPECT_EQ(remote_->windows[0], (std::pair<std::string, std::string>{"2025-06-08T10:00:00Z", "2025-09-13T10:00:00Z"}));
}

TEST_F(Worker, EachTriggerIsOneMoreRunAndEachPullTellsThePage) {
  remote_->events = {api_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z")};
  start();
  ASSERT_TRUE(eventually([&] { return synced_events() == 1; }));
  // The command finds the worker through the session, so it must be published before the first
  // trigger.
  app::publish_session(*state_, {.calendar = worker_});
  ASSERT_TRUE(run("trigger_calendar_sync").ok);
  ASSERT_TRUE(run("trigger_calendar_sync").ok);
  ASSERT_TRUE(eventually([&] { return synced_events() == 3; }));
  EXPECT_EQ(fetches(), 3);
  EXPECT_EQ(pushes(), 0u);  // the export is off
  auto status = run("get_calendar_sync_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["event_count"], 1);
  EXPECT_EQ(status.value["worker_running"], true);
  EXPECT_TRUE(status.value["last_synced_at"].is_string());
}

TEST_F(Worker, RunsAgainAfterTheWait) {
  start(20ms);
  // At least 3, not exactly 3: the worker keeps running between two polls.
  EXPECT_TRUE(eventually([&] { return fetches() >= 3; }));
}

TEST_F(Worker, ALockDuringThePullWritesAndPushesNothing) {
  exec("INSERT INTO app_settings (key, value) VALUES ('calendar_export_enabled', 'true')");
  remote_->events = {api_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z")};
  // The worker may reach its first fetch before start() has assigned worker_. The hook waits on
  // this promise, so it does not use the pointer too early.
  std::promise<void> started;
  auto ready = started.get_future().share();
  remote_->on_fetch = [&, ready] {
    ready.wait();
    worker_->shutdown();  // the vault is locked while the request is in flight
  };
  start();
  started.set_value();
  ASSERT_TRUE(worker_->wait_stopped(10s));
  EXPECT_FALSE(worker_->running());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_calendar_events"), 0);
  EXPECT_EQ(pushes(), 0u);
  EXPECT_EQ(synced_events(), 0u);
  EXPECT_FALSE(worker_->trigger());  // an ended worker takes no command
  worker_.reset();
}

TEST_F(Worker, AFullQueueMakesTheSenderWait) {
  std::promise<void> release;
  auto released = release.get_future().share();
  remote_->on_fetch = [released] { released.wait(); };
  start();
  ASSERT_TRUE(eventually([&] { return fetches() == 1; }));
  // The first run is held inside its fetch, so nothing drains the queue: four triggers fill it and
  // a fifth has to block.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(worker_->trigger());
  auto fifth = std::async(std::launch::async, [&] { return worker_->trigger(); });
  EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(fifth.get());
  // The run at start, the four queued triggers and the fifth make 6: waiting delayed the last one
  // but lost none.
  EXPECT_TRUE(eventually([&] { return fetches() == 6; }));
}

}  // namespace
}  // namespace tolvarek_test
