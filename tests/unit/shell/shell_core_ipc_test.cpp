/*
 * Follows a page's call from its JSON text to the reply envelope. The first tests take the pieces
 * alone: parsing, encoding, the bridge script and the reply holder that answers once. The routing
 * fixture then joins a dispatcher and a plug-in router and sends calls through route_ipc_call,
 * where page address and command name decide the outcome. Replies arrive through a callback,
 * possibly on another thread, so the fixture's helper waits on a future, while tests of immediate
 * answers look at the collected replies as soon as routing returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/dispatcher.h"
#include "runtime/thread_pool.h"
#include "shell/ipc_protocol.h"
#include "shell/ipc_router.h"
#include "shell/plugin_router.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop;
using namespace tolvarek_desktop::shell;
using commands::CommandReply;

TEST(ShellCoreIpcProtocol, RequestParsing) {
  auto ok = parse_ipc_request(R"({"cmd":"get_patient","args":{"id":3}})");
  ASSERT_TRUE(std::holds_alternative<IpcRequest>(ok));
  EXPECT_EQ(std::get<IpcRequest>(ok).cmd, "get_patient");
  EXPECT_EQ(std::get<IpcRequest>(ok).args, (nlohmann::json{{"id", 3}}));
  // No arguments and null arguments both become {}; other shapes are left to the command.
  EXPECT_EQ(std::get<IpcRequest>(parse_ipc_request(R"({"cmd":"x"})")).args, nlohmann::json::object());
  EXPECT_EQ(std::get<IpcRequest>(parse_ipc_request(R"({"cmd":"x","args":null})")).args, nlohmann::json::object());
  EXPECT_EQ(std::get<IpcRequest>(parse_ipc_request(R"({"cmd":"x","args":[1]})")).args, nlohmann::json::array({1}));

  // In order: empty text, no JSON, not an object, no cmd, cmd not a string, cmd empty, and a
  // missing closing brace. Each gives the string alternative of the variant.
  for (const char* bad : {"", "nope", "[]", "{\"args\":{}}", "{\"cmd\":5}", "{\"cmd\":\"\"}", "{\"cmd\":\"x\""})
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_ipc_request(bad))) << bad;
}

TEST(ShellCoreIpcProtocol, ReplyEnvelopeKeepsTheErrorValueAsGiven) {
  EXPECT_EQ(nlohmann::json::parse(encode_ipc_reply(CommandReply::success({{"a", 1}}))),
            (nlohmann::json{{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(nlohmann::json::parse(encode_ipc_reply(CommandReply::failure_text("unsupported locale"))),
            (nlohmann::json{{"ok", false}, {"error", "unsupported locale"}}));
  CommandReply object_error{false, {{"ValidationError", "tariff must be active"}}};
  // The object goes out as the error itself, not turned into a string, so the page can read its
  // members.
  EXPECT_EQ(nlohmann::json::parse(encode_ipc_reply(object_error))["error"], object_error.value);
  // The envelope is the compact reply form: members in order, floats in their shortest spelling.
  EXPECT_EQ(encode_ipc_reply(CommandReply::success(nlohmann::ordered_json{{"z", 1}, {"share", 100.0 * 15 / 187}})),
            R"({"ok":true,"value":{"z":1,"share":8.02139037433155}})");
  // A handler's text that is not UTF-8 still gives a reply.
  auto broken = nlohmann::json::parse(encode_ipc_reply(CommandReply::success(std::string("a\xff"))));
  EXPECT_EQ(broken["value"], "a\xEF\xBF\xBD");
}

TEST(ShellCoreIpcProtocol, BridgeScriptDefinesBothVerbs) {
  const std::string& s = bridge_user_script();
  for (const char* needle : {"__TOLVAREK__", "invoke", "listen", "plugin:event|listen", "plugin:event|unlisten",
                             "__deliver", "messageHandlers", kIpcHandlerName})
    EXPECT_NE(s.find(needle), std::string::npos) << needle;
}

TEST(ShellCoreReplyOnce, FirstReplyWinsAndADroppedCallIsRejected) {
  std::vector<std::string> sent;
  {
    auto answer = ReplyOnce::make([&](std::string s) { sent.push_back(std::move(s)); });
    // Copies share one answer: the reply through the second copy is dropped, and leaving the scope
    // after an answer sends nothing more.
    auto copy = answer;
    answer(CommandReply::success(1));
    copy(CommandReply::success(2));
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0])["value"], 1);

  sent.clear();
  {
    // Destroyed without having answered, so an error envelope is sent and the page is not left
    // waiting for a reply.
    auto answer = ReplyOnce::make([&](std::string s) { sent.push_back(std::move(s)); });
  }
  ASSERT_EQ(sent.size(), 1u);
  auto dropped = nlohmann::json::parse(sent[0]);
  EXPECT_FALSE(dropped["ok"]);
  EXPECT_TRUE(dropped["error"].is_string());
}

class ShellCoreIpcRouting : public ::testing::Test {
 protected:
  ShellCoreIpcRouting()
      : state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {
    router_.add("plugin:app|version", [this](const PluginCall& call, PluginAnswer answer) {
      // Both fields are written before the answer; the promise behind it makes them visible to the
      // test thread, so they can be read without a lock once call has returned.
      plugin_thread_ = std::this_thread::get_id();
      last_call_ = call;
      answer(CommandReply::success("0.3.2"));
    });
  }

  // Static because the constructor calls it while members are still being initialised.
  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    r.add("set_app_locale", [](commands::CommandContext& ctx) {
      return CommandReply::success(ctx.args.required<std::string>("locale"));
    });
    return r;
  }

  // Routes one call and waits for its reply.
  nlohmann::json call(const std::string& cmd, nlohmann::json args, const std::string& url = "tolvarek://localhost/") {
    std::promise<std::string> done;
    auto future = done.get_future();
    // ReplyOnce also guards the promise, whose set_value throws when called a second time.
    auto answer = ReplyOnce::make([&done](std::string s) { done.set_value(std::move(s)); });
    // Moved, not copied: a copy kept here would hold back the error that a dropped call sends when
    // its last holder goes.
    route_ipc_call({cmd, std::move(args)}, {"main", url}, dispatcher_, router_, "tolvarek", std::move(answer));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return nlohmann::json::parse(future.get());
  }

  // Declared ahead of state_, which is built from its path; app_ likewise precedes the dispatcher_
  // that is given it.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
  PluginRouter router_;
  std::thread::id plugin_thread_;
  PluginCall last_call_;
};

TEST_F(ShellCoreIpcRouting, CommandsPluginsAndUnknownNames) {
  EXPECT_EQ(call("get_ai_mode", {}), (nlohmann::json{{"ok", true}, {"value", "local"}}));
  EXPECT_EQ(call("set_app_locale", {{"locale", "fr"}})["value"], "fr");
  // An unknown command is reported as not found, whereas an unknown plug-in name, tested further
  // down, gets the ACL refusal.
  EXPECT_EQ(call("no_such_command", {}),
            (nlohmann::json{{"ok", false}, {"error", "Command no_such_command not found"}}));

  EXPECT_EQ(call("plugin:app|version", {})["value"], "0.3.2");
  // Plug-ins may do I/O: they never run on the caller's thread.
  EXPECT_NE(plugin_thread_, std::this_thread::get_id());
  EXPECT_EQ(last_call_.window_label, "main");
  EXPECT_EQ(last_call_.page_url, "tolvarek://localhost/");
}

TEST_F(ShellCoreIpcRouting, PagesOutsideTheAppSchemeCanCallNothing) {
  // None of these has the tolvarek scheme that call passes to the routing; an empty address is
  // refused like a foreign one, for commands and plug-ins alike.
  for (const char* url : {"https://evil.example/", "about:blank", "", "file:///tmp/x.html"}) {
    EXPECT_EQ(call("get_ai_mode", {}, url)["error"], "Command get_ai_mode not allowed by ACL") << url;
    EXPECT_EQ(call("plugin:app|version", {}, url)["error"], "Command plugin:app|version not allowed by ACL") << url;
  }
}

TEST_F(ShellCoreIpcRouting, PluginsThatAnswerFromMemoryAnswerBeforeTheRouteReturns) {
  router_.add(
      "plugin:app|name",
      [this](const PluginCall&, PluginAnswer answer) {
        plugin_thread_ = std::this_thread::get_id();
        answer(CommandReply::success("Tolvarek"));
      },
      PluginRuns::AtOnce);
  struct Case {
    const char* cmd;
    const char* url;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"plugin:app|name", "tolvarek://localhost/", {{"ok", true}, {"value", "Tolvarek"}}},
      {"plugin:app|nope",
       "tolvarek://localhost/",
       {{"ok", false}, {"error", "Command plugin:app|nope not allowed by ACL"}}},
      {"plugin:app|name",
       "https://evil.example/",
       {{"ok", false}, {"error", "Command plugin:app|name not allowed by ACL"}}},
  };
  for (const Case& c : cases) {
    // No waiting here: the count is checked as soon as routing returns, so a case whose answer has
    // not yet come by then fails.
    std::vector<std::string> sent;
    route_ipc_call({c.cmd, nlohmann::json::object()}, {"main", c.url}, dispatcher_, router_, "tolvarek",
                   ReplyOnce::make([&](std::string s) { sent.push_back(std::move(s)); }));
    ASSERT_EQ(sent.size(), 1u) << c.cmd << " " << c.url;
    EXPECT_EQ(nlohmann::json::parse(sent[0]), c.expected) << c.cmd << " " << c.url;
  }
  EXPECT_EQ(plugin_thread_, std::this_thread::get_id());
}

// A plug-in call meeting a full command pool is answered at once: the GTK main thread that
// routes it never waits for room.
TEST_F(ShellCoreIpcRouting, AFullCommandPoolAnswersAPluginCallAtOnce) {
  // Opens the gate for the blocked tasks. If an assertion leaves early, destroying the promise
  // also makes the shared state ready, so the pool is not left blocked.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every thread busy, then the queue filled. The tasks hold nothing of this test's frame: the
  // queued ones run after it has returned.
  while (runtime::command_pool().try_post([released] { released.wait(); })) {
  }
  std::vector<std::string> sent;
  // Were routing to wait for room, it would never return, because the gate opens only after it.
  route_ipc_call({"plugin:app|version", nlohmann::json::object()}, {"main", "tolvarek://localhost/"}, dispatcher_,
                 router_, "tolvarek", ReplyOnce::make([&](std::string s) { sent.push_back(std::move(s)); }));
  ASSERT_EQ(sent.size(), 1u) << "answered before routing returned";
  EXPECT_EQ(
      nlohmann::json::parse(sent[0]),
      (nlohmann::json{{"ok", false}, {"error", "the application is too busy to run plugin:app|version, try again"}}));
  // Must precede the submit below, whose task cannot run while the earlier ones are held.
  release.set_value();
  // The pool drains (a task queued behind the others runs once they have) and takes calls again.
  runtime::command_pool().submit([] {}).get();
  EXPECT_EQ(call("plugin:app|version", {})["value"], "0.3.2");
}

TEST(ShellCorePluginRouter, ArgumentsAHandlerCannotReadAreAnsweredInTheDispatchersWords) {
  PluginRouter router;
  router.add(
      "plugin:path|join",
      [](const PluginCall& call, PluginAnswer answer) {
        // The handler checks nothing itself: an argument that cannot be read still ends in a
        // failure reply, and in exactly one per call.
        auto args = plugin_args(call);
        answer(
            CommandReply::success(args.required<std::string>("sep") + args.optional<std::string>("tail").value_or("")));
      },
      PluginRuns::AtOnce);
  struct Case {
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
  };
  // A null tail reads like an absent one, giving / alone, while a tail of the wrong type is an
  // error and is not ignored. Messages name join, the part after the bar in plugin:path|join.
  const Case cases[] = {
      {{{"sep", "/"}}, true, "/"},
      {{{"sep", "/"}, {"tail", nullptr}}, true, "/"},
      {{{"sep", "/"}, {"tail", "x"}}, true, "/x"},
      {nlohmann::json::object(), false, "invalid args `sep` for command `join`: command join missing required key sep"},
      // Arguments that are not an object read as an empty one.
      {nlohmann::json::array({"/"}), false,
       "invalid args `sep` for command `join`: command join missing required key sep"},
      {{{"sep", 5}}, false, "invalid args `sep` for command `join`: invalid type: integer `5`, expected a string"},
      {{{"sep", "/"}, {"tail", true}},
       false,
       "invalid args `tail` for command `join`: invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    std::vector<CommandReply> replies;
    PluginCall call;
    call.command = "plugin:path|join";
    call.args = c.args;
    call.window_label = "main";
    call.page_url = "tolvarek://localhost/";
    router.handle(call, [&](CommandReply r) { replies.push_back(std::move(r)); });
    ASSERT_EQ(replies.size(), 1u) << c.args;
    EXPECT_EQ(replies[0].ok, c.ok) << c.args;
    EXPECT_EQ(replies[0].value, c.value) << c.args;
  }
}

}  // namespace
