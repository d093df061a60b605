/*
 * Runs the onboarding commands through a dispatcher against a real database and checks both
 * replies and stored rows. The whole state is one app_settings row, onboarding_completed, whose
 * text must be exactly "true" to count as done. The vault starts locked; unlock opens it and
 * creates the table, after which a test can plant or read rows with SQL next to the commands.
 * Failures are expected as bare strings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

// dispatcher_ is handed app_ and a callback that reads state_, so it is declared after both:
// members are built in declaration order and destroyed in reverse.
class OnboardingCommands : public ::testing::Test {
 protected:
  OnboardingCommands()
      : state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}

  // Static because it runs in the constructor's initializer list, before the fixture is fully
  // built.
  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    commands::register_onboarding_commands(r);
    return r;
  }

  // The vault with the settings table as the migrations create it (or a looser one).
  void unlock(const char* table_sql = "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);") {
    // db_ is a second handle on the database the commands use. rows() and the SQL in the tests
    // need it, so unlock must come before them.
    db_ = tolvarek_test::unlock_test_state(*state_);
    db_->connection()->exec(table_sql);
  }

  commands::CommandReply run(const char* name) { return dispatcher_.run(name, json::object()); }

  // Sorted by key, so a comparison does not depend on insertion order, and an unexpected row shows
  // up as an extra pair.
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    auto st = db_->connection()->prepare("SELECT key, value FROM app_settings ORDER BY key");
    while (st.step()) out.emplace_back(st.column_text(0), st.column_text(1));
    return out;
  }

  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
  std::optional<db::Database> db_;
};

// The value is compared as well as the flag, since a success with null and a success with false
// are different answers.
void expect_ok(const commands::CommandReply& r, const json& value) {
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, value);
}

void expect_text_failure(const commands::CommandReply& r, const std::string& text) {
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json(text)) << r.value.dump();
}

TEST_F(OnboardingCommands, StatusIsTrueOnlyForTheExactText) {
  unlock();
  // A missing row reads as false, not as an error.
  expect_ok(run("get_onboarding_status"), false);

  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"TRUE", false}, {" true", false}, {"true ", false}, {"1", false}, {"false", false}, {"", false},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    // Replaces the row through its primary key, so each round tests one stored text. No trimming
    // or case folding applies: "TRUE" and "true " both read as false.
    auto st = db_->connection()->prepare("INSERT OR REPLACE INTO app_settings VALUES ('onboarding_completed', ?1)");
    st.bind(1, std::string_view(stored));
    st.step();
    expect_ok(run("get_onboarding_status"), expected);
  }
}

TEST_F(OnboardingCommands, MarkAndResetUpsertOneRow) {
  unlock();
  // An unrelated setting shows that marking and resetting leave other rows alone.
  db_->connection()->exec("INSERT INTO app_settings VALUES ('payment_methods', '[]');");
  expect_ok(run("mark_onboarding_complete"), nullptr);
  // The second call meets an existing row, where a plain insert would break the primary key.
  expect_ok(run("mark_onboarding_complete"), nullptr);
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(rows(), (Rows{{"onboarding_completed", "true"}, {"payment_methods", "[]"}}));
  expect_ok(run("get_onboarding_status"), true);

  expect_ok(run("reset_onboarding"), nullptr);
  // Reset writes "false" and keeps the row rather than deleting it.
  EXPECT_EQ(rows(), (Rows{{"onboarding_completed", "false"}, {"payment_methods", "[]"}}));
  expect_ok(run("get_onboarding_status"), false);
}

TEST_F(OnboardingCommands, LockedVaultFailsWithPlainText) {
  for (const char* name : {"get_onboarding_status", "mark_onboarding_complete", "reset_onboarding"}) {
    SCOPED_TRACE(name);
    expect_text_failure(run(name), "database is locked");
  }
  // After a lock the slot is empty again, whatever was open before.
  unlock();
  expect_ok(run("mark_onboarding_complete"), nullptr);
  // The test still holds db_, so the refusal comes from the state's emptied slot and not from a
  // closed database.
  state_->lock();
  expect_text_failure(run("get_onboarding_status"), "database is locked");
}

TEST_F(OnboardingCommands, DatabaseFailuresArePlainTexts) {
  // The value column has neither type nor NOT NULL here, so SQLite keeps the integer 1 and later
  // the NULL as they are. The default table's TEXT column would turn 1 into '1' and refuse NULL.
  unlock("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value);");
  db_->connection()->exec("INSERT INTO app_settings VALUES ('onboarding_completed', 1);");
  expect_text_failure(run("get_onboarding_status"), "Invalid column type Integer at index: 0, name: value");
  db_->connection()->exec("UPDATE app_settings SET value = NULL;");
  expect_text_failure(run("get_onboarding_status"), "Invalid column type Null at index: 0, name: value");

  // The vault is still open, so each command gets past the lock check and the engine's own message
  // becomes the reply.
  db_->connection()->exec("DROP TABLE app_settings;");
  for (const char* name : {"get_onboarding_status", "mark_onboarding_complete", "reset_onboarding"}) {
    SCOPED_TRACE(name);
    expect_text_failure(run(name), "no such table: app_settings");
  }
}

TEST_F(OnboardingCommands, PoolFailureIsTheDatabaseErrorText) {
  // A pool of one connection, held here: the command's checkout times out.
  db::PoolOptions options;
  options.max_connections = 1;
  options.checkout_timeout = std::chrono::milliseconds(200);
  db::RawKey key;
  key.fill(0x5a);
  auto small = db::Database::open(state_->db_path, key, options);
  // Opens the session on the small pool instead of calling unlock(), so the command and the test
  // compete for its one connection.
  tolvarek_desktop::app::open_session(*state_, small);
  auto held = small.connection();
  held->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  auto reply = run("get_onboarding_status");
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
  // Just the prefix is fixed; what follows is left to the pool.
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("connection pool error: ")) << reply.value.dump();
}

}  // namespace
