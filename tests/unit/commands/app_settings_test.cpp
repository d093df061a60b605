/*
 * Drives the commands that read and write app settings through a real dispatcher and an unlocked
 * test database, and checks their replies, the stored rows and the log records. A write passes
 * through argument decoding, validation, the check that the vault is open, and then SQL; the tests
 * pin that order by showing which error wins. The fixture keeps its own database handle, so a test
 * can lock the state, look at the table or break it, and open the session again. Errors from the
 * command body are objects with one kind and one message, whereas badly typed arguments are
 * refused earlier with plain text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "logging/pipeline.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

using tolvarek_test::LogCapture;

// Each test gets a new directory, state and table, so row counts start from 0.
class AppSettingsCommands : public ::testing::Test {
 protected:
  AppSettingsCommands()
      : state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}

  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    commands::register_app_settings_commands(r);
    return r;
  }

  void SetUp() override {
    db_ = tolvarek_test::unlock_test_state(*state_);
    // The primary key is what lets a second write of the same key replace the row instead of
    // adding another.
    db_->connection()->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  }

  commands::CommandReply get(const std::string& key) { return dispatcher_.run("get_app_setting", {{"key", key}}); }
  commands::CommandReply set(const std::string& key, const std::string& value) {
    return dispatcher_.run("set_app_setting", {{"key", key}, {"value", value}});
  }

  // What the table holds, read directly and not through the commands.
  int row_count() {
    auto st = db_->connection()->prepare("SELECT count(*) FROM app_settings");
    st.step();
    return static_cast<int>(st.column_int64(0));
  }

  // The order of these members matters: state_ is built from dir_ and dispatcher_ from app_, so
  // the sources come first. Destruction runs in reverse, which lets go of the database handle and
  // the state before the directory.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
  std::optional<db::Database> db_;
};

void expect_ok(const commands::CommandReply& r, const json& value) {
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, value);
}

void expect_error(const commands::CommandReply& r, const char* kind, const std::string& message) {
  EXPECT_FALSE(r.ok);
  // Compares the whole body, an object with a single entry, so an extra field would fail the test
  // as well.
  EXPECT_EQ(r.value, json({{kind, message}})) << r.value.dump();
}

TEST_F(AppSettingsCommands, ReadsNullThenWrittenValueAndUpsertsOneRowPerKey) {
  // A key that was never written reads as null with success. That differs from a stored empty
  // string, which comes back as "".
  expect_ok(get("agenda_display_prefs"), nullptr);
  expect_ok(set("agenda_display_prefs", R"({"view":"week"})"), nullptr);
  // The value comes back as the same text, not as parsed JSON.
  expect_ok(get("agenda_display_prefs"), R"({"view":"week"})");
  expect_ok(set("agenda_display_prefs", R"({"view":"day"})"), nullptr);
  expect_ok(get("agenda_display_prefs"), R"({"view":"day"})");
  EXPECT_EQ(row_count(), 1);

  // Keys owned by other parts are writable; the value is not checked against their format.
  expect_ok(set("payment_methods", "not a json array"), nullptr);
  expect_ok(get("payment_methods"), "not a json array");
  // The empty value is a value.
  expect_ok(set("empty", ""), nullptr);
  expect_ok(get("empty"), "");
}

TEST_F(AppSettingsCommands, KeysAreStoredUntrimmedAndQuotesStayData) {
  expect_ok(set(" theme", "dark"), nullptr);
  // " theme" and "theme" are two different keys: spaces matter for the blank check but are not
  // removed from what is stored.
  expect_ok(get("theme"), nullptr);
  expect_ok(get(" theme"), "dark");

  const std::string hostile = "x'); DROP TABLE app_settings; --";
  expect_ok(set(hostile, "v'\"; DELETE FROM app_settings; --"), nullptr);
  expect_ok(get(hostile), "v'\"; DELETE FROM app_settings; --");
  // The table is still there with its two rows, " theme" and this key, so the text was handled as
  // data in both the key and the value.
  EXPECT_EQ(row_count(), 2);
}

TEST_F(AppSettingsCommands, ValidatesKeyAndValueLimits) {
  std::string accented;
  // "é" takes two bytes in UTF-8, so 128 of them are 256 bytes. Being accepted shows that the key
  // limit counts characters, whereas the value limit of 1048576 counts bytes.
  for (int i = 0; i < 128; ++i) accented += "é";
  ASSERT_EQ(accented.size(), 256u);
  const std::string mib(1048576, 'v');

  struct Case {
    std::string key;
    std::string value;
    const char* error;  // nullptr: accepted
  };
  // Limits are tested in pairs: the exact maximum is accepted, one more is refused. The blank test
  // covers Unicode spaces such as U+00A0 and U+3000, not just ASCII ones.
  const Case cases[] = {
      {std::string(128, 'k'), "v", nullptr},
      {accented, "v", nullptr},
      {"big", mib, nullptr},
      {std::string(129, 'k'), "v", "[app_setting.key] longueur maximale 128"},
      {accented + "é", "v", "[app_setting.key] longueur maximale 128"},
      {"big", mib + "v", "[app_setting.value] taille maximale 1048576 octets"},
      {"", "v", "[app_setting.key] clé vide"},
      {"   ", "v", "[app_setting.key] clé vide"},
      {"\t\n\u00a0\u3000", "v", "[app_setting.key] clé vide"},
      // Blank comes first, then the key length, then the value size.
      {std::string(200, ' '), mib + "v", "[app_setting.key] clé vide"},
      {std::string(129, 'k'), mib + "v", "[app_setting.key] longueur maximale 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 20));
    auto reply = set(c.key, c.value);
    if (c.error) {
      expect_error(reply, "ValidationError", c.error);
    } else {
      expect_ok(reply, nullptr);
      expect_ok(get(c.key), c.value);
    }
  }
  // Only the three accepted keys have rows. The oversized write to "big" added none.
  EXPECT_EQ(row_count(), 3);
}

TEST_F(AppSettingsCommands, LockedVaultIsUnauthorizedAndTouchesNoRow) {
  expect_ok(set("kept", "before"), nullptr);
  state_->lock();

  expect_error(get("kept"), "Unauthorized", "[require_unlocked_database] unauthorized");
  expect_error(set("kept", "after"), "Unauthorized", "[require_unlocked_database] unauthorized");
  // Validation runs before the guard.
  expect_error(set(" ", "after"), "ValidationError", "[app_setting.key] clé vide");

  // Opens the session again on the handle the fixture kept, as the commands cannot read while
  // locked. Finding "before" proves that the refused write changed nothing.
  tolvarek_desktop::app::open_session(*state_, *db_);
  expect_ok(get("kept"), "before");
  EXPECT_EQ(row_count(), 1);
}

TEST_F(AppSettingsCommands, SqlFailuresBecomeDatabaseErrors) {
  // SQLite keeps a blob as a blob even in a TEXT column, so the row is stored without complaint
  // and the failure appears only when the command reads it as text.
  db_->connection()->exec("INSERT INTO app_settings VALUES ('raw', x'00ff');");
  expect_error(get("raw"), "Database", "Invalid column type Blob at index: 0, name: value");

  db_->connection()->exec("DROP TABLE app_settings;");
  expect_error(get("any"), "Database", "no such table: app_settings");
  expect_error(set("any", "v"), "Database", "no such table: app_settings");
}

TEST_F(AppSettingsCommands, PoolFailureIsADatabaseError) {
  // A pool of one connection, held here: the command's checkout times out.
  db::PoolOptions options;
  options.max_connections = 1;
  // Keeps the test short: the two commands each wait for this timeout, about 0.4 s together.
  options.checkout_timeout = std::chrono::milliseconds(200);
  db::RawKey key;
  key.fill(0x5a);
  auto small = db::Database::open(state_->db_path, key, options);
  tolvarek_desktop::app::open_session(*state_, small);
  // Must stay alive through the loop: if the only connection were returned, the commands would get
  // it and succeed or fail for another reason.
  auto held = small.connection();
  for (auto reply : {get("k"), set("k", "v")}) {
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.contains("Database")) << reply.value.dump();
    // Only the prefix is fixed here; the rest of the message is left to the pool.
    EXPECT_TRUE(reply.value["Database"].get<std::string>().starts_with("connection pool error: "))
        << reply.value.dump();
  }
}

TEST_F(AppSettingsCommands, LogsStartedThenSucceededOrFailedOnlyForTheSqlStep) {
  LogCapture logs;
  // Accepts version 4 UUIDs only: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  expect_ok(set("theme", "dark"), nullptr);
  auto started = logs.with_message("set_app_setting started");
  auto succeeded = logs.with_message("set_app_setting succeeded");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(started[0].target, "settings");
  EXPECT_EQ(started[0].level, logging::Level::Info);
  EXPECT_EQ(started[0].fields_object()["key"], "theme");
  const std::string id = started[0].fields_object()["request_id"];
  EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
  // The second record carries nothing but the id, so the key has to be found through the "started"
  // record with the same id.
  EXPECT_EQ(succeeded[0].fields_object(), (json{{"request_id", id}}));

  // A refused value and a locked vault are not SQL failures.
  expect_error(set("big", std::string(1048577, 'v')), "ValidationError",
               "[app_setting.value] taille maximale 1048576 octets");
  state_->lock();
  expect_error(set("theme", "light"), "Unauthorized", "[require_unlocked_database] unauthorized");
  EXPECT_TRUE(logs.with_message("set_app_setting failed").empty());
  // Three calls so far: the accepted one, the oversized value and the locked vault. The record is
  // therefore written before validation and the vault check, and a "started" with no outcome after
  // it means a refusal ahead of the SQL.
  EXPECT_EQ(logs.with_message("set_app_setting started").size(), 3u);

  tolvarek_desktop::app::open_session(*state_, *db_);
  db_->connection()->exec("DROP TABLE app_settings;");
  expect_error(set("theme", "light"), "Database", "no such table: app_settings");
  auto failed = logs.with_message("set_app_setting failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, logging::Level::Error);
  // The log puts "Database error: " before the message, while the reply carries the bare message
  // under the Database kind.
  EXPECT_EQ(failed[0].fields_object()["error"], "Database error: no such table: app_settings");
  EXPECT_EQ(failed[0].fields_object()["request_id"],
            logs.with_message("set_app_setting started").back().fields_object()["request_id"]);
  // Each call has its own id: the failed record matches the latest "started" and not the first
  // one.
  EXPECT_NE(failed[0].fields_object()["request_id"], id);
  // Reads log nothing of their own.
  get("theme");
  EXPECT_EQ(logs.with_message("set_app_setting started").size(), 4u);
}

TEST_F(AppSettingsCommands, MissingOrNonTextArgumentsAreRefusedBeforeTheBody) {
  auto missing = dispatcher_.run("set_app_setting", {{"key", "k"}});
  EXPECT_FALSE(missing.ok);
  // This refusal is a plain string and not an object with a kind, so callers must accept both
  // shapes.
  ASSERT_TRUE(missing.value.is_string());
  EXPECT_NE(missing.value.get<std::string>().find("invalid args `value`"), std::string::npos);

  auto number = dispatcher_.run("get_app_setting", {{"key", 5}});
  EXPECT_FALSE(number.ok);
  EXPECT_EQ(row_count(), 0);
}

}  // namespace
