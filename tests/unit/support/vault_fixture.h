#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "database/database.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace tolvarek_test {

// An unlocked, fully migrated vault in a temporary folder and a dispatcher holding the commands
// that `Register...` add, over the same application state.
template <void (*... Register)(tolvarek_desktop::commands::CommandRegistry&)>
class VaultFixture : public ::testing::Test {
 protected:
  VaultFixture()
      : state_(make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}

  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    (Register(r), ...);
    return r;
  }

  void SetUp() override { db_.emplace(unlock_migrated_test_state(*state_)); }

  void exec(const std::string& sql) { db_->connection()->exec(sql); }

  TempDir dir_;
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  RecordingAppHandle app_;
  tolvarek_desktop::commands::Dispatcher dispatcher_;
  std::optional<tolvarek_desktop::db::Database> db_;
};

}  // namespace tolvarek_test
