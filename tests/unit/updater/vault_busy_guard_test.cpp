// The exclusion between vault operations (unlock, key migration) and the updater's installation
// and restart.
#include "services/vault/vault_busy_guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvarek_desktop::services {
namespace {

// Two kinds of object exclude each other here: busy guards, which may overlap, and a quiet hold,
// which is exclusive. Acquiring a hold never waits but returns either the hold or a refusal text,
// whereas constructing a guard blocks until the hold is released. Both release on destruction, so
// the scopes in these tests set the order of events.
TEST(VaultBusyGuard, RefusesTheHoldWhileAnyOperationRuns) {
  EXPECT_EQ(VaultBusyGuard::running(), std::nullopt);
  {
    VaultBusyGuard unlock("unlock");
    {
      VaultBusyGuard migration("key migration");
      auto hold = VaultQuietHold::acquire("install the update");
      ASSERT_TRUE(std::holds_alternative<std::string>(hold));
    }
    // Ending the inner operation does not clear the outer one, which is reported again.
    EXPECT_EQ(VaultBusyGuard::running(), "unlock");
    auto hold = VaultQuietHold::acquire("restart the application");
    ASSERT_TRUE(std::holds_alternative<std::string>(hold));
    EXPECT_EQ(std::get<std::string>(hold),
              "cannot restart the application while a vault operation is running (unlock); try again when it has "
              "finished");
  }
  EXPECT_EQ(VaultBusyGuard::running(), std::nullopt);
  auto hold = VaultQuietHold::acquire("install the update");
  EXPECT_TRUE(std::holds_alternative<VaultQuietHold>(hold));
  // One installation or restart at a time.
  auto second = VaultQuietHold::acquire("restart the application");
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  EXPECT_EQ(std::get<std::string>(second),
            "cannot restart the application: an update installation or restart is already under way");
}

TEST(VaultBusyGuard, AnOperationWaitsForTheInstallationToFinish) {
  auto hold = VaultQuietHold::acquire("install the update");
  ASSERT_TRUE(std::holds_alternative<VaultQuietHold>(hold));
  std::atomic<bool> started{false};
  std::thread unlock([&] {
    VaultBusyGuard guard("unlock");
    started = true;
  });
  // Gives the thread time to reach the guard; a guard that did not block would set the flag within
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(started);
  // Has to come before the join, since the thread cannot finish while the hold exists.
  hold = std::string();  // releases the hold
  unlock.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(std::holds_alternative<VaultQuietHold>(VaultQuietHold::acquire("install the update")));
}

TEST(VaultBusyGuard, ARestartOnItsWayKeepsTheVaultStill) {
  // A hold kept until exit cannot be given back, so it is taken in a child process and the other
  // tests stay unaffected.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto hold = VaultQuietHold::acquire("restart the application");
    // The exit code carries the result to the parent: 2 for no hold at all, 1 for a hold that was
    // lost, 0 for success. _exit also keeps the child from running the rest of the test program.
    if (!std::holds_alternative<VaultQuietHold>(hold)) _exit(2);
    std::get<VaultQuietHold>(hold).keep_until_exit();
    hold = std::string();
    // Still held after the object is gone.
    _exit(std::holds_alternative<std::string>(VaultQuietHold::acquire("install the update")) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvarek_desktop::services
