/*
 * Drives a Dispatcher over small hand-made registries and over the application's own one, and pins
 * which names it accepts, the exact text or JSON of its replies, its log lines and its behaviour
 * under parallel calls. The fixture supplies a temporary directory, a recording app handle and a
 * test state, and make() joins them to whatever registry a test has filled. A call made with
 * dispatch() hands its reply to a callback, possibly on another thread, so most such tests collect
 * replies in Answers and wait before reading them. A call made with run() returns its reply
 * directly, which suits checks of a single value. The final sweep takes its command names from the
 * registry and its argument keys from the catalog rows, so it grows with both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "commands/command_catalog.h"
#include "commands/dispatcher.h"
#include "commands/handler.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using namespace tolvarek_desktop::commands;
using nlohmann::json;

namespace {

// Collects the answers of many calls; each call must be answered exactly once.
class Answers {
 public:
  // The callback captures this object by pointer and may run on another thread, so the object has
  // to outlive the last pending call. The id is copied into the callback, which lets one object
  // serve many calls at once.
  Dispatcher::Answer for_call(std::size_t id) {
    return [this, id](CommandReply reply) {
      std::lock_guard lock(mutex_);
      // Appends rather than assigns, so a second answer to the same call stays visible as a list
      // of size 2 instead of silently replacing the first.
      replies_[id].push_back(std::move(reply));
      ++total_;
      // Notifying under the lock means a waiter cannot leave wait_for(), and a test cannot go on
      // to destroy cv_, while this call is still using it.
      cv_.notify_all();
    };
  }
  // Counts answers in total, not distinct calls: two answers to one call satisfy wait_for(2). A
  // timeout is reported as false and fails nothing by itself, so callers assert on the result. The
  // comparison is >= because further answers may land before the waiter wakes.
  bool wait_for(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return total_ >= count; });
  }
  // Returns a copy taken under the lock. Tests can then index it with [], which inserts an empty
  // list for an unanswered id, without racing against the callbacks; answers that arrive later are
  // not in the copy.
  std::map<std::size_t, std::vector<CommandReply>> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::size_t, std::vector<CommandReply>> replies_;
  std::size_t total_ = 0;
};

// Rebuilds the expected text independently of the dispatcher, so a change of wording there shows
// up as a mismatch here.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Takes the command first, whereas invalid_args() takes the key first. For ("get_patient", "id")
// the result is: invalid args `id` for command `get_patient`: command get_patient missing required
// key id.
std::string missing_key(const std::string& command, const std::string& key) {
  return invalid_args(key, command, "command " + command + " missing required key " + key);
}

// A new fixture object is built for each test, so the vault starts out as the helper made it, the
// counter starts at zero and no test sees the files of another.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : app_(dir_.str() + "/data", dir_.str() + "/config"), state_(tolvarek_test::make_test_app_state(dir_.str())) {}

  // The state provider captures its own copy of the shared pointer and returns that same state at
  // each call. A test can therefore unlock *state_ after building the dispatcher and the
  // dispatcher works on the unlocked state.
  Dispatcher make(CommandRegistry registry) {
    return Dispatcher(
        std::move(registry), [s = state_] { return s; }, app_);
  }

  // A registry of small handlers that read their keys like the real ones.
  CommandRegistry test_registry() {
    // The counting handlers raise handler_runs_ only after their reads. A read that fails leaves
    // the handler before the increment, so a count of zero proves that no body got past its
    // arguments.
    CommandRegistry r;
    r.add("get_patient", [this](CommandContext& ctx) {
      auto id = ctx.args.required<std::int64_t>("id");
      ++handler_runs_;
      return CommandReply::success(json{{"id", id}});
    });
    // The order of these two reads matters: when both keys are faulty, the argument table expects
    // the report to be about currentPassword.
    r.add("change_master_password", [this](CommandContext& ctx) {
      auto current = ctx.args.required<std::string>("currentPassword");
      auto next = ctx.args.required<std::string>("newPassword");
      ++handler_runs_;
      return CommandReply::success(json(current.size() + next.size()));
    });
    r.add("get_recent_patients", [this](CommandContext& ctx) {
      auto limit = ctx.args.optional<std::uint32_t>("limit");
      ++handler_runs_;
      return CommandReply::success(limit ? json(*limit) : json(nullptr));
    });
    r.add("get_all_patients", [this](CommandContext& ctx) {
      ++handler_runs_;
      return CommandReply::success(json::array());
    });
    // The reply names patient 3 whatever id was passed; callers pass 3 so that the text looks
    // consistent. This handler stands for failures sent as an object named after the kind, the
    // next one for failures sent as bare text.
    r.add("delete_patient", [](CommandContext& ctx) {
      (void)ctx.args.required<std::int64_t>("id");
      return CommandReply::failure(CommandError::not_found_resource("patient", std::int64_t{3}));
    });
    r.add("set_app_locale", [](CommandContext& ctx) {
      (void)ctx.args.required<std::string>("locale");
      return CommandReply::failure_text("unsupported locale");
    });
    return r;
  }

  // Must stay the first member: members are initialised in declaration order, and both app_ and
  // state_ are built from paths under this directory. Destruction runs in reverse, so the
  // directory is also the last to go.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<AppState> state_;
  // Atomic because handlers can run on several threads at once while the test body reads the
  // count.
  std::atomic<int> handler_runs_{0};
};

}  // namespace

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  Dispatcher d = make(test_registry());
  Answers answers;
  // Besides names without a handler, the list holds near misses of get_patient: other letter case,
  // a space at either end, one letter short and one character long. Lookup has to be exact, with
  // no trimming or case folding.
  const std::vector<std::string> names = {
      "seed_database",
      "dev_truncate_database",
      "dev_rebuild_embeddings_and_vectors",
      "export_debug_plaintext_db",
      "Get_patient",
      "GET_PATIENT",
      "get_patient ",
      " get_patient",
      "get_patien",
      "get_patient_",
      "",
      "plugin:opener|open_url",
      "create_session",  // in the table but without a handler here
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(d.dispatch(names[i], json{{"id", 1}}, answers.for_call(i))) << names[i];
  }
  // A false result from dispatch() means the callback is not used, so the caller still owes the
  // sender a reply; run() fills that gap itself with not_found_text(), as checked below.
  EXPECT_TRUE(answers.replies().empty());
  EXPECT_EQ(handler_runs_, 0);
  EXPECT_EQ(Dispatcher::not_found_text("seed_database"), "Command seed_database not found");
  // The two spaces are intended: the name's own trailing space is kept, followed by the one of the
  // sentence.
  EXPECT_EQ(Dispatcher::not_found_text("get_patient "), "Command get_patient  not found");
  auto run = d.run("Get_patient", json::object());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value, json("Command Get_patient not found"));
}

TEST_F(DispatcherTest, FixedAnswersComeAtOnceOnTheCallingThread) {
  // The registry is empty, which shows that the two fixed answers need no handler. The loop passes
  // an object, an array and null, since these commands have to ignore their arguments altogether.
  Dispatcher d = make(CommandRegistry{});
  for (const json& args : {json::object(), json{{"x", 1}}, json::array(), json(nullptr)}) {
    std::vector<CommandReply> got;
    const auto caller = std::this_thread::get_id();
    std::thread::id answered_on;
    // Captures locals by reference and takes no lock. That is sound only because the reply arrives
    // on this thread before dispatch() returns, which is the very property under test.
    auto record = [&](CommandReply r) {
      answered_on = std::this_thread::get_id();
      got.push_back(std::move(r));
    };
    ASSERT_TRUE(d.dispatch("get_ai_mode", args, record));
    ASSERT_TRUE(d.dispatch("auto_update_enabled", args, record));
    ASSERT_EQ(got.size(), 2u);  // answered before dispatch returned
    EXPECT_EQ(answered_on, caller);
    EXPECT_TRUE(got[0].ok);
    // Comparing the dumped text also pins the JSON type: a string carries its quotes, while the
    // bare true below is a boolean and not the string "true".
    EXPECT_EQ(got[0].value.dump(), "\"local\"");
    EXPECT_TRUE(got[1].ok);
    EXPECT_EQ(got[1].value.dump(), "true");
  }
  // Unlocked or not makes no difference.
  tolvarek_test::unlock_test_state(*state_);
  std::vector<CommandReply> got;
  d.dispatch("get_ai_mode", json::object(), [&](CommandReply r) { got.push_back(std::move(r)); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, json("local"));
}

TEST_F(DispatcherTest, FixedAnswersMatchTheWholeNameOnly) {
  // Names that share a beginning, an end or letters with the two fixed answers reach no answer.
  Dispatcher d = make(CommandRegistry{});
  Answers answers;
  // The explicit length 13 keeps the embedded null character: 11 letters of get_ai_mode, the null
  // and the x. Without it the string would end at the null and equal the real name, and a
  // comparison that stops at a null would go unnoticed.
  const std::vector<std::string> names = {
      "get_ai_mode_x", "get_ai_modes",          "get_ai_mod",
      "get_ai_mode ",  " get_ai_mode",          "Get_ai_mode",
      "GET_AI_MODE",   "get_ai_mode\n",         std::string("get_ai_mode\0x", 13),
      "x_get_ai_mode", "auto_update_enabled_x", "auto_update_enabledx",
      "auto_update",   "auto_update_enable",    "Auto_update_enabled",
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(d.dispatch(names[i], json::object(), answers.for_call(i))) << names[i];
  }
  EXPECT_TRUE(answers.replies().empty());
}

TEST_F(DispatcherTest, ArgumentFailuresAreTextsAndTheHandlerDoesNotRun) {
  Dispatcher d = make(test_registry());
  struct Row {
    std::string command;
    json args;
    std::string expected;
  };
  // Arguments that are not an object count as having no keys, so an array, a string and null all
  // give the missing-key text. Keys are case-sensitive and numbers are not converted: 4.0 is
  // refused as an i64 although it is whole. 9223372036854775808 is one above the largest i64, so
  // it is an integer of the right type and the reason says invalid value instead of invalid type;
  // -1 for a u32 is treated the same way.
  const std::vector<Row> table = {
      {"get_patient", json::object(), missing_key("get_patient", "id")},
      {"get_patient", json{{"ID", 1}, {"patientId", 2}}, missing_key("get_patient", "id")},
      {"get_patient", json::array({1}), missing_key("get_patient", "id")},
      {"get_patient", json("id"), missing_key("get_patient", "id")},
      {"get_patient", json(nullptr), missing_key("get_patient", "id")},
      {"get_patient", json{{"id", "42"}},
       invalid_args("id", "get_patient", "invalid type: string \"42\", expected i64")},
      {"get_patient", json{{"id", 4.5}},
       invalid_args("id", "get_patient", "invalid type: floating point `4.5`, expected i64")},
      {"get_patient", json{{"id", 4.0}},
       invalid_args("id", "get_patient", "invalid type: floating point `4.0`, expected i64")},
      {"get_patient", json{{"id", nullptr}}, invalid_args("id", "get_patient", "invalid type: null, expected i64")},
      {"get_patient", json::parse(R"({"id":9223372036854775808})"),
       invalid_args("id", "get_patient", "invalid value: integer `9223372036854775808`, expected i64")},
      // Reading order decides which fault is reported.
      {"change_master_password", json::object(), missing_key("change_master_password", "currentPassword")},
      {"change_master_password", json{{"newPassword", 1}}, missing_key("change_master_password", "currentPassword")},
      {"change_master_password", json{{"currentPassword", "a"}}, missing_key("change_master_password", "newPassword")},
      {"change_master_password", json{{"currentPassword", 1}, {"newPassword", 2}},
       invalid_args("currentPassword", "change_master_password", "invalid type: integer `1`, expected a string")},
      {"get_recent_patients", json{{"limit", -1}},
       invalid_args("limit", "get_recent_patients", "invalid value: integer `-1`, expected u32")},
  };
  for (const auto& row : table) {
    // A new collector per row restarts the total, so wait_for(1) cannot be satisfied by the answer
    // to an earlier row.
    Answers answers;
    ASSERT_TRUE(d.dispatch(row.command, row.args, answers.for_call(0))) << row.command;
    ASSERT_TRUE(answers.wait_for(1)) << row.command;
    auto replies = answers.replies();
    ASSERT_EQ(replies[0].size(), 1u);
    EXPECT_FALSE(replies[0][0].ok);
    EXPECT_EQ(replies[0][0].value, json(row.expected)) << row.args.dump();
  }
  EXPECT_EQ(handler_runs_, 0);
}

TEST_F(DispatcherTest, SuccessAndBothFailureForms) {
  Dispatcher d = make(test_registry());
  // Keys the handler does not read are ignored, however deeply nested, and do not turn up in the
  // reply.
  auto ok = d.run("get_patient", json{{"id", 7}, {"ignored", {{"deep", json::array()}}}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value.dump(), R"({"id":7})");

  // An absent optional key and one set to null have to be indistinguishable to the handler; both
  // end in a null reply, while 5 comes back as 5.
  auto optional_absent = d.run("get_recent_patients", json::object());
  EXPECT_TRUE(optional_absent.ok);
  EXPECT_TRUE(optional_absent.value.is_null());
  EXPECT_TRUE(d.run("get_recent_patients", json{{"limit", nullptr}}).value.is_null());
  EXPECT_EQ(d.run("get_recent_patients", json{{"limit", 5}}).value, json(5));

  // A command without parameters accepts anything.
  for (const json& args : {json::object(), json{{"id", "x"}, {"limit", -3}}, json::array(), json("s")}) {
    auto r = d.run("get_all_patients", args);
    EXPECT_TRUE(r.ok) << args.dump();
  }

  // The two dumps show the forms a caller has to tell apart: an object with one member named after
  // the kind, or a plain JSON string.
  auto object_failure = d.run("delete_patient", json{{"id", 3}});
  EXPECT_FALSE(object_failure.ok);
  EXPECT_EQ(object_failure.value.dump(), R"({"NotFound":"patient not found: 3"})");
  auto text_failure = d.run("set_app_locale", json{{"locale", "de"}});
  EXPECT_FALSE(text_failure.ok);
  EXPECT_EQ(text_failure.value.dump(), R"("unsupported locale")");
}

// Every call gets one line of the dispatcher, at its row's level (a failure at least at warning),
// under the request id the handler's own lines carry; a failure names its kind, never its text.
TEST_F(DispatcherTest, EveryCallIsLoggedOnceWithItsOutcomeAtItsRowsLevel) {
  CommandRegistry r = test_registry();
  // Writes a log line of its own through request_log, which lets the loop below compare its
  // request id with the one on the dispatcher's line.
  r.add("get_patient", [](CommandContext& ctx) {
    (void)ctx.args.required<std::int64_t>("id");
    const RequestLog log = request_log(ctx, "patient", "get_patient");
    log.succeeded(logging::Level::Debug);
    return CommandReply::success(json::object());
  });
  // The reason contains a word found nowhere else in the test, so searching the logged fields for
  // it shows whether the error's text leaked into the log.
  r.add("get_patients_with_remaining_mutuelle", [](CommandContext&) {
    return CommandReply::failure(CommandError::validation_field("first_name", "Zorglub is not a name"));
  });
  Dispatcher d = make(std::move(r));
  using logging::Level;
  // error_kind is null for successes and also for failures sent as text. The last row shows this:
  // get_patient is called without its id, and unreadable arguments are answered as text, so there
  // is no kind to name. Levels of successes differ by command, Debug for get_patient and Info for
  // change_master_password, whereas every failure here is at Warn.
  const struct {
    const char* command;
    json args;
    Level level;
    const char* outcome;
    json error_kind;
  } cases[] = {
      {"get_patient", {{"id", 1}}, Level::Debug, "succeeded", nullptr},
      {"get_all_patients", json::object(), Level::Debug, "succeeded", nullptr},
      {"change_master_password", {{"currentPassword", "a"}, {"newPassword", "b"}}, Level::Info, "succeeded", nullptr},
      {"delete_patient", {{"id", 3}}, Level::Warn, "failed", "NotFound"},
      {"get_patients_with_remaining_mutuelle", json::object(), Level::Warn, "failed", "ValidationError"},
      {"set_app_locale", {{"locale", "xx"}}, Level::Warn, "failed", nullptr},
      {"get_patient", json::object(), Level::Warn, "failed", nullptr},  // unreadable arguments
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // Created inside the loop so that each case sees only its own lines, and at trace so that the
    // Debug rows are not filtered out.
    tolvarek_test::LogCapture logs("trace");
    const CommandReply reply = d.run(c.command, c.args);
    EXPECT_EQ(reply.ok, std::string(c.outcome) == "succeeded");
    const auto lines = logs.with_message("command answered");
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    EXPECT_EQ(line.target, "command");
    EXPECT_EQ(line.level, c.level);
    EXPECT_EQ(line.field("command"), c.command);
    EXPECT_EQ(line.field("outcome"), c.outcome);
    EXPECT_EQ(line.field("error_kind"), c.error_kind);
    EXPECT_TRUE(line.field("duration_ms").is_number());
    EXPECT_GE(line.field("duration_ms").get<double>(), 0.0);
    const json request_id = line.field("request_id");
    ASSERT_TRUE(request_id.is_string());
    EXPECT_EQ(request_id.get<std::string>().size(), 36u);
    EXPECT_EQ(line.fields_object().dump().find("Zorglub"), std::string::npos) << "the error's text stays out";
    // Only lines that a handler wrote under the target patient are compared; cases whose handler
    // logs nothing pass this loop without a check.
    for (const auto& other : logs.records()) {
      if (other.target == "patient") {
        EXPECT_EQ(other.field("request_id"), request_id);
      }
    }
  }
  // A fresh request id for every call.
  tolvarek_test::LogCapture logs("trace");
  (void)d.run("get_all_patients", json::object());
  (void)d.run("get_all_patients", json::object());
  const auto lines = logs.with_message("command answered");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].field("request_id"), lines[1].field("request_id"));
  // A filter above the row's level leaves the line out; a failure passes a filter at warning.
  tolvarek_test::LogCapture warn("warn");
  (void)d.run("get_all_patients", json::object());
  (void)d.run("delete_patient", {{"id", 3}});
  const auto kept = warn.with_message("command answered");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].field("command"), "delete_patient");
}

// The two fixed answers are logged too, at once.
TEST_F(DispatcherTest, FixedAnswersAreLoggedToo) {
  Dispatcher d = make(test_registry());
  tolvarek_test::LogCapture logs("trace");
  Answers answers;
  ASSERT_TRUE(d.dispatch("get_ai_mode", json::object(), answers.for_call(0)));
  ASSERT_TRUE(d.dispatch("auto_update_enabled", json::object(), answers.for_call(1)));
  // No wait is needed before reading: both fixed answers are given, and their lines written,
  // before dispatch() returns. The order of the lines therefore follows the order of the two
  // calls.
  const auto lines = logs.with_message("command answered");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].field("command"), "get_ai_mode");
  EXPECT_EQ(lines[1].field("command"), "auto_update_enabled");
  EXPECT_EQ(lines[1].field("outcome"), "succeeded");
}

TEST_F(DispatcherTest, BytesPayloadReason) {
  Dispatcher d = make(test_registry());
  // The flag changes the reason even though the arguments are an empty object: the text speaks of
  // a bytes payload and not of a missing required key.
  auto r = d.run("get_patient", json::object(), /*bytes_payload=*/true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json(invalid_args("id", "get_patient",
                                       "command get_patient expected a value for key id but the IPC call used a "
                                       "bytes payload")));
  // An optional key is refused too. With an ordinary payload the same empty object would read as
  // an absent limit and succeed with null. Only a handler that reads no key, such as
  // get_all_patients, still succeeds.
  auto opt = d.run("get_recent_patients", json::object(), true);
  EXPECT_EQ(opt.value, json(invalid_args("limit", "get_recent_patients",
                                         "command get_recent_patients expected a value for key limit but the IPC "
                                         "call used a bytes payload")));
  EXPECT_TRUE(d.run("get_all_patients", json::object(), true).ok);
}

TEST_F(DispatcherTest, AHandlerThatThrowsIsStillAnsweredInItsFailureForm) {
  CommandRegistry r;
  // The return type has to be spelled out because a body that only throws would be deduced as
  // void. Both handlers throw the same exception, so the different replies come from the commands
  // alone: get_session answers with an Internal object prefixed by its name, sidecar_status with
  // the bare text.
  r.add("get_session", [](CommandContext&) -> CommandReply { throw std::runtime_error("boom"); });
  r.add("sidecar_status", [](CommandContext&) -> CommandReply { throw std::runtime_error("boom"); });
  Dispatcher d = make(std::move(r));
  EXPECT_EQ(d.run("get_session", json::object()).value.dump(), R"({"Internal":"[get_session] boom"})");
  EXPECT_EQ(d.run("sidecar_status", json::object()).value.dump(), R"("boom")");
}

// The row is the list of what a handler reads and the form it fails in. A debug build (the tests'
// own) refuses a read of any other key, and a guard whose result is in the other form, and the
// refusal reaches the page in the row's failure form; the names outside the catalog are not held.
TEST_F(DispatcherTest, TheRowBoundsTheKeysAHandlerReadsAndTheFormOfItsGuard) {
#ifndef TOLVAREK_DEBUG_BUILD
  // GTEST_SKIP returns from the test body, so nothing below runs in a build without the debug
  // macro.
  GTEST_SKIP() << "the rows are enforced in debug builds";
#endif
  CommandRegistry r;
  // get_patient lists "id"; lock_database lists nothing and fails with texts.
  r.add("get_patient", [](CommandContext& ctx) {
    // This read is listed and the case passes a valid id of 4, so the failure can only come from
    // the second read.
    auto id = ctx.args.required<std::int64_t>("id");
    auto extra = ctx.args.optional<bool>("withNotes");
    return CommandReply::success(json{{"id", id}, {"extra", extra.has_value()}});
  });
  r.add("lock_database", [](CommandContext& ctx) {
    (void)ctx.args.optional<std::string>("id");
    return CommandReply::success(nullptr);
  });
  // The result type of the inner function selects the form in which the guard fails. Here a text
  // result meets a command that fails with objects; sidecar_status below is the opposite mismatch,
  // and get_recovery_status is the matching pair.
  r.add("get_session", [](CommandContext& ctx) {
    return encode(on_unlocked_vault(ctx, [](const db::Database&) -> services::TextResult<int> { return 1; }));
  });
  r.add("sidecar_status", [](CommandContext& ctx) {
    return encode(on_unlocked_vault(ctx, [](const db::Database&) -> services::Checked<int> { return 1; }));
  });
  r.add("get_recovery_status", [](CommandContext& ctx) {
    return encode(on_unlocked_vault(ctx, [](const db::Database&) -> services::TextResult<int> { return 1; }));
  });
  Dispatcher d = make(std::move(r));
  struct Case {
    const char* command;
    json args;
    const char* reply;
  };
  // The vault stays locked in this test, yet the two mismatched guards report the form and not the
  // lock. The form is thus checked before the vault, and a handler with the wrong form is caught
  // whether or not the vault is open.
  const Case cases[] = {
      {"get_patient", json{{"id", 4}},
       R"({"Internal":"[get_patient] command get_patient read the argument `withNotes` which its catalog row does not list"})"},
      {"lock_database", json::object(),
       R"("command lock_database read the argument `id` which its catalog row does not list")"},
      {"get_session", json::object(),
       R"({"Internal":"[get_session] command get_session answers failures in a form its catalog row does not give"})"},
      {"sidecar_status", json::object(),
       R"("command sidecar_status answers failures in a form its catalog row does not give")"},
      // The guard in the row's form: the vault is locked, so its refusal.
      {"get_recovery_status", json::object(), R"("Unauthorized: [require_unlocked_database] unauthorized")"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = d.run(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value.dump(), c.reply) << c.command;
  }
  // Outside the catalog (plug-ins, tests) any key reads.
  const json raw = {{"anything", true}};
  // Built directly, without a dispatcher, because a name outside the catalog has no row to be
  // checked against.
  const CommandArgs outside("plugin:event|listen", raw);
  EXPECT_EQ(outside.optional<bool>("anything"), true);
}

// The exact replies, on a locked vault, of the commands whose work lives in the application layer
// and of those that only check the vault (the sidecars, a text row).
TEST_F(DispatcherTest, LockedVaultRepliesOfTheApplicationAndCheckOnlyCommands) {
  Dispatcher d = make(build_command_registry());
  struct Case {
    const char* command;
    json args;
    const char* reply;
  };
  const Case cases[] = {
      {"get_calendar_sync_status", json::object(), R"({"Unauthorized":"[require_unlocked_database] unauthorized"})"},
      {"trigger_calendar_sync", json::object(),
       "{\"Internal\":\"calendar sync worker not running \u2014 database may be locked\"}"},
      {"trigger_backup", json::object(), R"x("backup worker not running (database locked)")x"},
      {"prepare_preview_invoice_data", json::object(),
       R"({"Unauthorized":"[require_unlocked_database] unauthorized"})"},
      {"sidecar_status", json{{"name", "ocr"}}, R"("Unauthorized: [require_unlocked_database] unauthorized")"},
      {"sidecar_start", json{{"name", "ocr"}}, R"("Unauthorized: [require_unlocked_database] unauthorized")"},
  };
  for (const auto& c : cases) {
    const CommandReply got = d.run(c.command, c.args);
    EXPECT_FALSE(got.ok) << c.command;
    EXPECT_EQ(got.value.dump(), c.reply) << c.command;
  }
}

TEST_F(DispatcherTest, CallsRunConcurrently) {
  // Both handlers wait for each other: they finish only if neither waits in the dispatcher.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  CommandRegistry r;
  // The handler uses locals of the test by reference, so the test has to wait for both answers
  // before it returns. The collector's default of 20 seconds is longer than the 10 seconds a
  // handler may wait.
  r.add("create_session", [&](CommandContext&) {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    // If calls ran one after the other, the first would time out with started at 1 and answer
    // false, and the second would then find 2 and answer true. Checking both replies therefore
    // catches it.
    bool both = cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 2; });
    return CommandReply::success(both);
  });
  Dispatcher d = make(std::move(r));
  Answers answers;
  ASSERT_TRUE(d.dispatch("create_session", json{{"input", json::object()}}, answers.for_call(0)));
  ASSERT_TRUE(d.dispatch("create_session", json{{"input", json::object()}}, answers.for_call(1)));
  ASSERT_TRUE(answers.wait_for(2));
  auto replies = answers.replies();
  EXPECT_EQ(replies[0].at(0).value, json(true));
  EXPECT_EQ(replies[1].at(0).value, json(true));
}

TEST_F(DispatcherTest, ThousandConcurrentCallsAreEachAnsweredOnce) {
  Dispatcher d = make(test_registry());
  Answers answers;
  constexpr std::size_t kCalls = 1000;
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      // Sender t takes the calls t, t + 8, t + 16 and so on, 125 each, so the ids are covered
      // exactly once without any coordination between the threads.
      for (std::size_t i = t; i < kCalls; i += 8) {
        const bool sync = i % 10 == 0;
        const bool bad = i % 7 == 0;
        json args = bad ? json{{"id", "x"}} : json{{"id", static_cast<std::int64_t>(i)}};
        EXPECT_TRUE(d.dispatch(sync ? "get_ai_mode" : "get_patient", std::move(args), answers.for_call(i)));
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(answers.wait_for(kCalls, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a duplicate answer would land here
  auto replies = answers.replies();
  // wait_for() counts totals, so a duplicate could hide a missing answer. The number of distinct
  // ids and the size of each list together rule that out.
  ASSERT_EQ(replies.size(), kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    ASSERT_EQ(replies[i].size(), 1u) << i;
    const CommandReply& r = replies[i][0];
    // Tested before the division by 7 because some ids meet both conditions: call 70 was sent to
    // get_ai_mode with a bad id, and that command ignores its arguments. The 1000 calls split into
    // 100 fixed answers, 128 refusals and 772 successes.
    if (i % 10 == 0) {
      EXPECT_EQ(r.value, json("local"));
    } else if (i % 7 == 0) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, json(invalid_args("id", "get_patient", "invalid type: string \"x\", expected i64")));
    } else {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.value, json({{"id", static_cast<std::int64_t>(i)}}));
    }
  }
}

// Every command the application registers, whatever module it comes from, must refuse unreadable
// arguments with the dispatcher's own text, before touching the (locked) vault, and never crash.
TEST_F(DispatcherTest, EveryRegisteredCommandRefusesUnreadableArguments) {
  Dispatcher d = make(build_command_registry());
  std::vector<std::string> names = d.registry().names();
  std::sort(names.begin(), names.end());
  // The loops below dereference the found row without a null check, so a command without one has
  // to end the test here.
  for (const auto& name : names) ASSERT_NE(find_command_spec(name), nullptr) << name << " is not in the table";

  struct Probe {
    std::string command;
    std::string what;
    json args;
  };
  std::vector<Probe> probes;
  for (const auto& name : names) {
    const CommandSpec* spec = find_command_spec(name);
    if (spec->args.empty()) {
      probes.push_back({name, "object with members", json{{"id", "x"}, {"input", 1.5}, {"query", nullptr}}});
      continue;
    }
    // The first listed key is taken as the one the handler reads first, since the expected texts
    // name it. A row whose order differs from the handler's reads fails this sweep.
    const std::string first(spec->args.front());
    json others = json::object();
    // The remaining keys are null, which a required read refuses and an optional one takes as
    // absent. For a row listing id and input, the first three probes are {"input":null}, then the
    // same with id as 12.5, then with id as null.
    for (std::size_t i = 1; i < spec->args.size(); ++i) others[std::string(spec->args[i])] = nullptr;
    probes.push_back({name, "missing first key", others});
    json wrong = others;
    // The check below demands that this value be refused by type, so the sweep holds only for
    // commands whose first listed key does not accept a fraction.
    wrong[first] = 12.5;
    probes.push_back({name, "first key of a wrong type", wrong});
    json null_first = others;
    null_first[first] = nullptr;
    probes.push_back({name, "first key null", null_first});
    probes.push_back({name, "array", json::array({1, "x"})});
    probes.push_back({name, "string", json("x")});
    probes.push_back({name, "null", json(nullptr)});
  }

  Answers answers;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    ASSERT_TRUE(d.dispatch(probes[i].command, probes[i].args, answers.for_call(i))) << probes[i].command;
  }
  // The result is kept and asserted only after the loop, so that each unanswered probe is first
  // reported by command and kind instead of one bare timeout.
  const bool all = answers.wait_for(probes.size(), std::chrono::seconds(60));
  auto replies = answers.replies();
  std::map<std::string, std::map<std::string, json>> by_command;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (replies[i].empty()) {
      ADD_FAILURE() << probes[i].command << " (" << probes[i].what << ") was never answered";
      continue;
    }
    EXPECT_EQ(replies[i].size(), 1u) << probes[i].command << " answered more than once";
    by_command[probes[i].command][probes[i].what] = replies[i][0].value;
  }
  ASSERT_TRUE(all);

  for (const auto& name : names) {
    const CommandSpec* spec = find_command_spec(name);
    auto& got = by_command[name];
    if (spec->args.empty()) {
      const json& v = got["object with members"];
      // rfind with position 0 tests for a prefix only. A command without parameters may succeed or
      // fail for reasons of its own; it just must not blame its arguments. The type test comes
      // first because get<std::string>() throws on any other JSON type.
      EXPECT_FALSE(v.is_string() && v.get<std::string>().rfind("invalid args", 0) == 0) << name << ": " << v.dump();
      continue;
    }
    const std::string first(spec->args.front());
    const std::string prefix = "invalid args `" + first + "` for command `" + name + "`: ";
    const json missing = json(missing_key(name, first));
    auto is_arg_failure_for_first = [&](const json& v) {
      return v.is_string() && v.get<std::string>().rfind(prefix, 0) == 0;
    };
    // Wrong type: the reader's own message.
    const json& wrong = got["first key of a wrong type"];
    ASSERT_TRUE(wrong.is_string()) << name << ": " << wrong.dump();
    EXPECT_EQ(wrong.get<std::string>().rfind(prefix + "invalid type: floating point `12.5`, expected ", 0), 0u)
        << name << ": " << wrong.dump();
    // A required key refuses null; an optional one reads it as absent.
    const json& null_first = got["first key null"];
    // Whether the first key is required is inferred from the reply to null, and it decides how
    // strictly the four probes without that key are judged.
    const bool required = is_arg_failure_for_first(null_first);
    if (required) {
      EXPECT_EQ(null_first.get<std::string>().rfind(prefix + "invalid type: null, expected ", 0), 0u)
          << name << ": " << null_first.dump();
    }
    for (const char* what : {"missing first key", "array", "string", "null"}) {
      const json& v = got[what];
      if (required) {
        EXPECT_EQ(v, missing) << name << " (" << what << ")";
      } else {
        // Optional first key: either refused as missing (a required any-value key) or not about it at all.
        EXPECT_TRUE(v == missing || !is_arg_failure_for_first(v)) << name << " (" << what << "): " << v.dump();
      }
    }
  }
  std::cout << "[ sweep ] " << names.size() << " registered commands, " << probes.size() << " calls\n";
}
