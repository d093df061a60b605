#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/backup_actions.h"
#include "app/vault_session.h"
#include "services/vault/vault_busy_guard.h"
#include "vault/vault_fixture.h"

// A lock refused because the vault is still in use leaves the vault as it was: open, every
// command served and a new use leased, for each of the uses a lock waits for. Once that use ends,
// the lock goes through, and the next opening serves commands again.
namespace {

using namespace std::chrono_literals;
namespace app = tolvarek_desktop::app;

class LockRefusal : public vault_test::VaultCommands {
 protected:
  // Nothing may be refused for a lock still pending.
  void expect_served() {
    EXPECT_TRUE(unlocked());
    EXPECT_FALSE(app::session_leases(*state_)->closing());
    auto lease = tolvarek_desktop::try_lease_vault(*state_);
    ASSERT_TRUE(lease.has_value()) << "a command would be refused";
    EXPECT_EQ(lease->db.connection()->prepare("SELECT COUNT(*) FROM sqlite_master").step(), true);
    EXPECT_TRUE(run("check_database_state").ok);
  }
};

struct Use {
  const char* what;
  std::function<std::function<void()>(tolvarek_desktop::AppState&)> start;
};
// The uses a close of the vault (a lock, a restore) waits for: `start` starts one, and the function
// it answers ends it.
const Use kUses[] = {
    {"a command holding the vault",
     [](tolvarek_desktop::AppState& state) -> std::function<void()> {
       auto held =
           std::make_shared<std::optional<tolvarek_desktop::VaultLease>>(tolvarek_desktop::try_lease_vault(state));
       EXPECT_TRUE(held->has_value());
       return [held] { held->reset(); };
     }},
    {"an e-mail job not ended",
     [](tolvarek_desktop::AppState& state) -> std::function<void()> {
       auto go = std::make_shared<std::promise<void>>();
       auto gate = go->get_future().share();
       app::session_email_jobs(state)->spawn([gate] { gate.wait(); });
       return [go] { go->set_value(); };
     }},
};

TEST_F(LockRefusal, EachUseStillRunningLeavesTheVaultServingThenLetsTheLockThrough) {
  create_and_unlock();
  for (const auto& use : kUses) {
    SCOPED_TRACE(use.what);
    const auto end = use.start(*state_);
    EXPECT_EQ(app::lock_database(*state_, 50ms), std::string(app::kLockRefusedText));
    expect_served();
    // A second refusal changes nothing either.
    EXPECT_EQ(app::lock_database(*state_, 10ms), std::string(app::kLockRefusedText));
    expect_served();

    end();
    EXPECT_EQ(app::lock_database(*state_, 60s), std::nullopt);
    EXPECT_FALSE(unlocked());
    EXPECT_FALSE(tolvarek_desktop::try_lease_vault(*state_).has_value());
    ok("unlock_database", {{"password", "correct horse"}});
    expect_served();
  }
}

// A restore closes the same gate and waits for the same uses: refused for one still running, it
// leaves the vault open and serving, its files never swapped; once the use ends, it goes through.
TEST_F(LockRefusal, ARestoreRefusedForAUseStillRunningLeavesTheVaultServing) {
  std::atomic<int> swaps{0};
  std::string update_answer;
  app::install_restore_swap([&](const auto&, std::string_view, const auto&, const auto&) {
    ++swaps;
    // An update installation asked while the files are half swapped is refused.
    auto hold = tolvarek_desktop::services::VaultQuietHold::acquire("install the update");
    const auto* refused = std::get_if<std::string>(&hold);
    update_answer = refused ? *refused : std::string("held");
  });
  struct PutBack {
    ~PutBack() { app::install_restore_swap(nullptr); }
  } put_back;
  create_and_unlock();
  for (const auto& use : kUses) {
    SCOPED_TRACE(use.what);
    const auto end = use.start(*state_);
    const auto refused = app::perform_locked_restore(*state_, app_, dir_.path(), "correct horse", 50ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), app::kRestoreBusyText);
    EXPECT_EQ(swaps.load(), 0) << "the files were swapped";
    expect_served();

    end();
    const auto restored = app::perform_locked_restore(*state_, app_, dir_.path(), "correct horse", 60s);
    EXPECT_TRUE(restored) << (restored ? std::string() : restored.error());
    EXPECT_EQ(swaps.exchange(0), 1);
    EXPECT_EQ(update_answer,
              "cannot install the update while a vault operation is running (restore); try again when it has finished");
    EXPECT_FALSE(unlocked());
    ok("unlock_database", {{"password", "correct horse"}});
    expect_served();
  }
}

// A lock waits, up to its bound, for an e-mail job still at work (as one told to stop between two
// e-mails is for a moment), and goes through once it has ended.
TEST_F(LockRefusal, ALockWaitsForAnEmailJobStillAtWork) {
  create_and_unlock();
  app::session_email_jobs(*state_)->spawn([] { std::this_thread::sleep_for(300ms); });
  EXPECT_EQ(app::lock_database(*state_, 60s), std::nullopt);
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(app::session_leases(*state_), nullptr) << "the gate went with the session";
  EXPECT_EQ(app::session_email_jobs(*state_), nullptr);
}

// An unlock while the vault is open makes a new session that takes over the e-mail jobs still at
// work: the lock still waits for them.
TEST_F(LockRefusal, ASecondUnlockHandsTheRunningEmailJobsOver) {
  create_and_unlock();
  const auto jobs = app::session_email_jobs(*state_);
  std::promise<void> go;
  auto gate = go.get_future().share();
  jobs->spawn([gate] { gate.wait(); });
  ok("unlock_database", {{"password", "correct horse"}});
  EXPECT_EQ(app::session_email_jobs(*state_), jobs);
  EXPECT_EQ(app::lock_database(*state_, 50ms), std::string(app::kLockRefusedText));
  expect_served();
  go.set_value();
  EXPECT_EQ(app::lock_database(*state_, 60s), std::nullopt);
  EXPECT_FALSE(unlocked());
}

// The same for a command that leased the opening the second unlock replaced: its holders still
// count, as the vault stayed open, and a later restore or lock waits for them.
TEST_F(LockRefusal, AHolderOfTheOpeningASecondUnlockReplacedStillHoldsTheLockOff) {
  create_and_unlock();
  auto held = tolvarek_desktop::try_lease_vault(*state_);
  ASSERT_TRUE(held);
  ok("unlock_database", {{"password", "correct horse"}});
  ASSERT_NE(held->session, state_->session.get().value_or(nullptr)) << "the second unlock made a new session";
  EXPECT_EQ(app::lock_database(*state_, 50ms), std::string(app::kLockRefusedText));
  expect_served();
  held.reset();
  EXPECT_EQ(app::lock_database(*state_, 60s), std::nullopt);
  EXPECT_FALSE(unlocked());
}

}  // namespace
