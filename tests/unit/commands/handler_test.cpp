/*
 * Checks the layer between a command and its service: how results and failures become a reply, and
 * how the vault guards decide whether the service runs at all. The encode tests compare plain
 * values. The guard tests use a fixture with a test state over a temporary directory, a recording
 * shell and an argument object. A guard gets a context and a callback, and a counter or a captured
 * path in the callback tells whether it was called. The vault starts locked, so a test that needs
 * an open one calls unlock_test_state first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "commands/handler.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"
#include "types/patient.h"

using namespace tolvarek_desktop;
using commands::CommandReply;
using nlohmann::json;
using services::Checked;
using services::ServiceError;
using services::TextResult;

namespace {

// Parsing the dumped text gives a plain json, so replies are compared by content and the order of
// object keys drops out. Field order has its own test below.
json wire(const CommandReply& reply) { return json::parse(reply.value.dump()); }

// Members are built in declaration order: dir_ must precede state_, which is made from the
// directory's path, and raw_ must precede args_, which is made from it.
class HandlerTemplate : public ::testing::Test {
 protected:
  HandlerTemplate() : state_(tolvarek_test::make_test_app_state(dir_.str())) {}

  // The context works on the fixture's own state, so an unlock done through state_ is seen by a
  // context taken earlier; several tests rely on that.
  commands::CommandContext context() { return commands::CommandContext{*state_, app_, args_}; }

  tolvarek_test::TempDir dir_;
  std::shared_ptr<AppState> state_;
  tolvarek_test::RecordingAppHandle app_;
  json raw_ = json::object();
  commands::CommandArgs args_{"test_command", raw_};
};

}  // namespace

// A failure text given as a literal must name its side, never turn into the value true.
static_assert(!std::is_constructible_v<TextResult<bool>, const char*>);
// A failure text built as std::string is still accepted, so the two sides stay distinct: a string
// is a failure, a bare true or false is a value.
static_assert(std::is_constructible_v<TextResult<bool>, std::string>);

// Each result shape reaches the page in its one wire form.
TEST(HandlerEncode, ValuesAndFailuresInTheirWireForm) {
  struct Case {
    const char* name;
    CommandReply reply;
    bool ok;
    json value;
  };
  tolvarek_types::RecentPatient recent;
  recent.id = 4;
  recent.first_name = "Ana";
  recent.last_name = "LIMA";
  // An empty success and an absent text both become null. A ServiceError becomes an object keyed
  // by its kind, while a TextResult failure is the bare string. text_result reads the other way
  // round from an optional value: a present string is the failure and nullopt the success.
  const Case cases[] = {
      {"void", commands::encode(Checked<void>{}), true, nullptr},
      {"bool", commands::encode(Checked<bool>(false)), true, false},
      {"absent text", commands::encode(Checked<std::optional<std::string>>(std::nullopt)), true, nullptr},
      {"text", commands::encode(Checked<std::optional<std::string>>(std::string("dark"))), true, "dark"},
      {"records",
       commands::encode(
           Checked<std::vector<tolvarek_types::RecentPatient>>(std::vector<tolvarek_types::RecentPatient>{recent})),
       true, json::parse(tolvarek_types::to_json_text(std::vector<tolvarek_types::RecentPatient>{recent}))},
      {"error",
       commands::encode(Checked<bool>(ServiceError(ServiceError::Kind::NotFound, "patient not found: 9"))),
       false,
       {{"NotFound", "patient not found: 9"}}},
      {"void error",
       commands::encode(Checked<void>(ServiceError::validation("[key] empty"))),
       false,
       {{"ValidationError", "[key] empty"}}},
      {"text void", commands::encode(TextResult<void>{}), true, nullptr},
      {"text value", commands::encode(TextResult<bool>(true)), true, true},
      {"text failure", commands::encode(TextResult<bool>(std::string("database is locked"))), false,
       "database is locked"},
      {"failure text or nothing", commands::text_result(std::string("invalid recovery code")), false,
       "invalid recovery code"},
      {"nothing", commands::text_result(std::nullopt), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.ok, c.ok);
    EXPECT_EQ(wire(c.reply), c.value);
  }
}

// A record reply keeps its fields in declaration order, not sorted.
TEST(HandlerEncode, RecordsKeepTheirFieldOrder) {
  tolvarek_types::RecentPatient recent;
  recent.id = 1;
  const CommandReply reply = commands::encode(Checked<tolvarek_types::RecentPatient>(recent));
  // Compares serialized texts, since the parsed form used by wire() would hide a change of order.
  EXPECT_EQ(reply.value.dump(), tolvarek_types::to_json_text(recent));
}

TEST_F(HandlerTemplate, ALockedVaultAnswersUnauthorizedWithoutCallingTheService) {
  tolvarek_test::LogCapture logs("warn");
  auto ctx = context();
  int calls = 0;
  Checked<int> result = commands::on_unlocked_vault(ctx, [&](const db::Database&) -> Checked<int> {
    ++calls;
    return 1;
  });
  EXPECT_EQ(calls, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(tolvarek_types::to_json(result.error().record()),
            (nlohmann::ordered_json{{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  EXPECT_EQ(logs.with_message("unauthorized access attempt").size(), 1u);
}

TEST_F(HandlerTemplate, AnOpenVaultIsHandedToTheServiceAndItsResultComesBack) {
  const db::Database opened = tolvarek_test::unlock_test_state(*state_);
  auto ctx = context();
  // Starts empty, so the comparison with opened.path() also fails when the callback was not run.
  // The callback then returns an error to show that the service's own failure passes through the
  // guard unchanged.
  std::optional<std::string> seen_path;
  Checked<int> result = commands::on_unlocked_vault(ctx, [&](const db::Database& db) -> Checked<int> {
    seen_path = db.path();
    return ServiceError::validation("from the service");
  });
  EXPECT_EQ(seen_path, opened.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "from the service");
}

TEST_F(HandlerTemplate, TheTextGuardAnswersItsTextSilentlyAndPassesTheOpenVault) {
  auto ctx = context();
  {
    tolvarek_test::LogCapture logs("trace");
    int calls = 0;
    TextResult<bool> locked =
        commands::on_unlocked_vault_or_text(ctx, "database is locked", [&](const db::Database&) -> TextResult<bool> {
          ++calls;
          return true;
        });
    EXPECT_EQ(calls, 0);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "database is locked");
    // With capture at trace and no records expected, silence is part of the rule: even a debug
    // line from this guard would fail here.
    EXPECT_TRUE(logs.records().empty());
  }
  tolvarek_test::unlock_test_state(*state_);
  TextResult<bool> open = commands::on_unlocked_vault_or_text(
      ctx, "database is locked", [](const db::Database&) -> TextResult<bool> { return true; });
  ASSERT_TRUE(open);
  EXPECT_TRUE(open.value());
}

// Every form of the guard refuses a locked vault, and an open one whose lock waits for its
// holders, without calling the service: each in its command's form, logged where it says so.
TEST_F(HandlerTemplate, EachGuardFormRefusesInItsOwnFormAndLog) {
  auto ctx = context();
  // Runs once for each refusing state of the vault. The log capture and the counter are new on
  // each run, so the same counts hold for both.
  const auto refusals = [&](const char* when) {
    SCOPED_TRACE(when);
    tolvarek_test::LogCapture logs("trace");
    int calls = 0;
    const auto service = [&](const db::Database&) -> TextResult<int> {
      ++calls;
      return 1;
    };
    TextResult<int> text = commands::on_unlocked_vault(ctx, service);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), commands::kUnlockedVaultRefusalText);
    EXPECT_EQ(text.error(), "Unauthorized: [require_unlocked_database] unauthorized");
    EXPECT_EQ(logs.with_message("unauthorized access attempt").size(), 1u);
    TextResult<int> other = commands::on_unlocked_vault_or(
        ctx, [] { return TextResult<int>(7); }, service);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.value(), 7);
    // Still the single record of the first guard: on_unlocked_vault_or answers through its
    // fallback, here 7, and adds no line.
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(calls, 0);
  };
  refusals("locked");
  tolvarek_test::unlock_test_state(*state_);
  const auto leases = tolvarek_desktop::app::session_leases(*state_);
  // No lease is held, so the drain succeeds within its 100 ms. The database stays in the state,
  // which is why open() alone, without another unlock, lets the last call through.
  ASSERT_TRUE(leases->close_and_drain(std::chrono::milliseconds(100)));
  refusals("closing");
  leases->open();
  TextResult<int> open = commands::on_unlocked_vault(ctx, [](const db::Database&) -> TextResult<int> { return 2; });
  ASSERT_TRUE(open);
  EXPECT_EQ(open.value(), 2);
}
