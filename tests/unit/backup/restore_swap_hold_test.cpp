// A restore whose swap is held (a fake swap that waits to be released): the commands that read
// the session without the lease answer "locked" at once meanwhile, no session is open during the
// swap, and the page is told once the vault is locked for good, whether the swap succeeded or not.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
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
    commands::register_invoice_commands(r);
    commands::register_diagnostics_commands(r);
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

  // Each command is asked while the swap is held, and the swap is released only once every one
  // has answered: one that waited for the swap would never answer, and the test would not end.
  const std::string outside = (dir_.path() / "elsewhere.pdf").string();
  const struct {
    const char* name;
    json args;
    std::function<void(const json&)> check;
  } cases[] = {
      {"trigger_backup", json::object(),
       [](const json& v) { EXPECT_EQ(v, json("backup worker not running (database locked)")); }},
      {"trigger_calendar_sync", json::object(),
       [](const json& v) {
         EXPECT_EQ(v, json({{"Internal", "calendar sync worker not running \u2014 database may be locked"}}));
       }},
      {"get_backup_status", json::object(), [](const json& v) { EXPECT_EQ(v, json("database is locked")); }},
      // Reads the invoice settings, with the key of a vault it finds locked.
      {"open_file_path", json{{"filePath", outside}},
       [](const json& v) {
         EXPECT_EQ(v, json({{"ValidationError", "[filePath] is outside the invoice folders"}}));
       }},
      {"create_diagnostics_bundle", json::object(),
       [](const json& v) {
         ASSERT_TRUE(v.contains("diagnostics_path")) << v.dump();
         std::ifstream in(v["diagnostics_path"].get<std::string>());
         EXPECT_EQ(json::parse(in)["database_locked"], true);
       }},
  };
  for (const auto& c : cases) {
    const auto reply = dispatcher_.run(c.name, c.args);
    SCOPED_TRACE(c.name);
    c.check(reply.value);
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
