#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/vault_session.h"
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

TEST_F(LockRefusal, EachUseStillRunningLeavesTheVaultServingThenLetsTheLockThrough) {
  struct Use {
    const char* what;
    // Starts the use; the function it answers ends it.
    std::function<std::function<void()>(tolvarek_desktop::AppState&)> start;
  };
  const Use uses[] = {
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
  create_and_unlock();
  for (const auto& use : uses) {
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
