// A restore whose swap is held (a fake swap that waits to be released): the commands that read
// the session without the lease answer "locked" at once meanwhile, no session is open during the
// swap, and the page is told once the vault is locked for good, whether the swap succeeded or not.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/backup_actions.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

// Far above any answer that does not wait for the swap; a command that waits for it never
// answers before the fake is released, however long this is.
constexpr auto kAnswersWithoutTheSwap = std::chrono::seconds(30);

class HeldSwap : public ::testing::Test {
 protected:
  HeldSwap()
      : state_(tolvarek_test::make_test_app_state(dir_.str(), &app_)),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {
    tolvarek_test::unlock_migrated_test_state(*state_);
  }
  ~HeldSwap() override {
    app::install_restore_swap(nullptr);
    release_.set_value();
    if (restorer_.joinable()) restorer_.join();
  }

  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    commands::register_backup_commands(r);
    commands::register_calendar_sync_commands(r);
    commands::register_startup_commands(r);
    return r;
  }

  // Starts the restore; its swap records what it saw, then waits for `release_` and ends with
  // `failure` (none: the swap succeeds). Returns once the swap has been entered.
  void start_restore(std::optional<std::string> failure) {
    app::install_restore_swap([this, failure](const auto&, std::string_view, const auto&, const auto&) {
      seen_unlocked_ = state_->unlocked();
      seen_restoring_ = state_->restoring.load();
      entered_.set_value();
      released_.wait();
      if (failure) throw std::runtime_error(*failure);
    });
    restorer_ = std::thread([this] { result_.emplace(app::perform_locked_restore(*state_, app_, dir_.path(), "pw")); });
    entered_.get_future().wait();
  }

  void release() {
    release_.set_value();
    restorer_.join();
    release_ = std::promise<void>();
    released_ = release_.get_future().share();
  }

  std::vector<json> locked_events() const {
    std::vector<json> out;
    for (const auto& e : app_.emitted())
      if (e.event == app::kVaultLockedEvent) out.push_back(e.payload);
    return out;
  }

  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_{dir_.str() + "/data", dir_.str() + "/config"};
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::thread restorer_;
  std::optional<services::TextResult<tolvarek_types::BackupRestored>> result_;
  bool seen_unlocked_ = true;
  bool seen_restoring_ = false;
};

TEST_F(HeldSwap, TheCommandsThatReadTheSessionAnswerLockedWhileTheSwapRuns) {
  start_restore(std::nullopt);
  EXPECT_FALSE(seen_unlocked_) << "the swap ran with a session open";
  EXPECT_TRUE(seen_restoring_);
  EXPECT_TRUE(locked_events().empty()) << "the page is told once the restore has ended";

  const struct {
    const char* name;
    json answer;
  } cases[] = {
      {"trigger_backup", json("backup worker not running (database locked)")},
      {"trigger_calendar_sync", json({{"Internal", "calendar sync worker not running \u2014 database may be locked"}})},
      {"get_backup_status", json("database is locked")},
  };
  for (const auto& c : cases) {
    auto answer = std::async(std::launch::async, [&] { return dispatcher_.run(c.name, json::object()); });
    ASSERT_EQ(answer.wait_for(kAnswersWithoutTheSwap), std::future_status::ready) << c.name << " waited for the swap";
    const auto reply = answer.get();
    EXPECT_EQ(reply.value, c.answer) << c.name;
  }
  // An opening made without the vault lock is refused while the files are half swapped.
  app::open_session(*state_, tolvarek_test::open_test_database(state_->db_path + ".other"));
  EXPECT_FALSE(state_->unlocked());

  release();
  ASSERT_TRUE(result_ && *result_) << (result_ && !*result_ ? result_->error() : "");
  EXPECT_FALSE(state_->unlocked());
  EXPECT_FALSE(state_->restoring.load());
  const auto events = locked_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"reason", "restore"}, {"restored", true}, {"message", ""}}));
}

TEST_F(HeldSwap, AFailedSwapLeavesTheVaultLockedAndSaysWhy) {
  start_restore(std::string("restauration échouée (rollback effectué): disque plein"));
  release();
  ASSERT_TRUE(result_);
  ASSERT_FALSE(*result_);
  EXPECT_EQ(result_->error(), "restauration échouée (rollback effectué): disque plein");
  EXPECT_FALSE(state_->unlocked());
  EXPECT_FALSE(state_->restoring.load());
  const auto events = locked_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"reason", "restore"},
                             {"restored", false},
                             {"message", "restauration échouée (rollback effectué): disque plein"}}));
}

}  // namespace
