/*
 * Checks which commands a page may call. check_access judges a call by command name, window label
 * and whether the page is local, using the table from build_permission_table, and returns scopes
 * that further checks apply to the arguments. The router tests then send whole calls through
 * PluginRouter, which works out locality from the page's URL, refuses before a handler runs and
 * passes on one answer per call. Refusal texts are compared word for word.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"
#include "shell/plugin_router.h"

namespace tolvarek_desktop::shell {
namespace {

struct Case {
  const char* command;
  const char* window;
  // Whether the calling page belongs to the application itself; a remote page is refused whatever
  // its window label.
  bool local;
  bool allowed;
};

// Names starting with "plugin:" need a grant that matches the window, apart from the channel
// transport, while other names only need a local page. Command names are matched exactly: a
// trailing space or different letter case finds no grant.
TEST(PermissionsCheck, TableOfCalls) {
  const PermissionTable table = build_permission_table();
  const Case cases[] = {
      // The twelve calls of the interface, from the window "main".
      {"plugin:app|version", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:path|join", "main", true, true},
      {"plugin:path|resolve_directory", "main", true, true},
      {"plugin:resources|close", "main", true, true},
      {"plugin:updater|check", "main", true, true},
      {"plugin:updater|download", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:updater|install", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      // Another window label, a prefix or a longer label.
      {"plugin:app|version", "automation", true, false},
      {"plugin:app|version", "mainx", true, false},
      {"plugin:app|version", "", true, false},
      // Groups or commands without a grant.
      {"plugin:window-state|restore_state", "main", true, false},
      {"plugin:shell|open", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},
      {"plugin:app|version ", "main", true, false},
      {"plugin:APP|version", "main", true, false},
      // Remote pages can call nothing, not even application commands.
      {"plugin:app|version", "main", false, false},
      {"create_session", "main", false, false},
      // Application commands from the application's own pages, in any window.
      {"create_session", "main", true, true},
      {"create_session", "automation", true, true},
      // The channel transport.
      {"plugin:__channel__|fetch", "automation", true, true},
  };
  for (const Case& c : cases) {
    // The same label fills both leading fields of the origin, so these cases do not tell the two
    // apart.
    AccessDecision d = check_access(table, c.command, CallOrigin{c.window, c.window, c.local});
    EXPECT_EQ(d.allowed, c.allowed) << c.command << " from " << c.window << (c.local ? "" : " (remote)");
    // The refusal repeats the command as received, even the trailing space of "plugin:app|version
    // ".
    if (!c.allowed) EXPECT_EQ(d.refusal, std::string("Command ") + c.command + " not allowed by ACL");
    else EXPECT_TRUE(d.refusal.empty());
  }
}

TEST(PermissionsCheck, ResolvedTableShape) {
  // The counts below are exact, so granting or withdrawing a command means updating them on
  // purpose.
  const PermissionTable table = build_permission_table();
  // 103 granted commands plus the relaunch after an update.
  EXPECT_EQ(table.allowed.size(), 104u);
  EXPECT_TRUE(table.denied.empty());
  for (const auto& [name, grants] : table.allowed) {
    ASSERT_EQ(name.rfind("plugin:", 0), 0u) << name;
    // These four commands are granted twice and therefore hold two entries; the others hold one.
    bool doubled = name == "plugin:dialog|open" || name == "plugin:updater|check" ||
                   name == "plugin:updater|download" || name == "plugin:updater|install";
    EXPECT_EQ(grants.size(), doubled ? 2u : 1u) << name;
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_pattern, "main");
      // Only the execute command carries a scope of its own. The opener's scope is stored under
      // its plugin name instead, as checked below.
      EXPECT_EQ(g.scope_id.has_value(), name == "plugin:shell|execute") << name;
    }
  }
  ASSERT_EQ(table.global_scopes.count("opener"), 1u);
  EXPECT_EQ(table.global_scopes.at("opener").allow.size(), 4u);
}

TEST(PermissionsCheck, ScopesReachTheCommand) {
  const PermissionTable table = build_permission_table();
  // The decision carries the scopes along, so the program check needs no second look at the table.
  AccessDecision shell = check_access(table, "plugin:shell|execute", {"main", "main", true});
  ASSERT_TRUE(shell.allowed);
  ASSERT_EQ(shell.scopes.command.size(), 1u);
  // An empty result means allowed, a string is the refusal. The last argument matters as much as
  // the name: "binaries/whisper" passes with true and is refused with false, and "sh" is refused
  // even with true.
  EXPECT_EQ(check_shell_program(shell.scopes, "binaries/whisper", true), std::nullopt);
  EXPECT_EQ(check_shell_program(shell.scopes, "binaries/llama", true), std::nullopt);
  EXPECT_EQ(check_shell_program(shell.scopes, "binaries/whisper", false),
            "program not allowed on the configured shell scope: binaries/whisper");
  EXPECT_EQ(check_shell_program(shell.scopes, "sh", true), "program not allowed on the configured shell scope: sh");

  AccessDecision opener = check_access(table, "plugin:opener|open_url", {"main", "main", true});
  ASSERT_TRUE(opener.allowed);
  struct UrlCase {
    const char* url;
    bool ok;
  };
  const UrlCase urls[] = {
      {"https://tolvarek.app/aide", true}, {"http://example.org", true},  {"mailto:support@tolvarek.app", true},
      {"tel:+33123456789", true},          {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://example.org", false},      {"ftp://example.org", false},  {"", false},
      {"smb://host/share", false},
  };
  for (const auto& u : urls) {
    auto refused = check_opener_url(opener.scopes, u.url, std::nullopt);
    EXPECT_EQ(!refused.has_value(), u.ok) << u.url;
    if (refused) {
      // The refusal quotes the URL unchanged, so for the empty one the text ends after "url ".
      EXPECT_EQ(*refused, std::string("Not allowed to open url ") + u.url);
    }
  }
  // The scope allows the default program only.
  EXPECT_TRUE(check_opener_url(opener.scopes, "https://example.org", std::string("firefox")).has_value());
}

// Only the scheme decides, compared without regard to case and as a whole: "tolvarekx" is not
// accepted for starting with "tolvarek". An empty or blank page counts as not local.
TEST(PermissionsCheck, LocalOriginIsTheAppScheme) {
  EXPECT_TRUE(is_local_origin("tolvarek://localhost/index.html", "tolvarek"));
  EXPECT_TRUE(is_local_origin("TOLVAREK://localhost/", "tolvarek"));
  EXPECT_FALSE(is_local_origin("https://tolvarek.app/", "tolvarek"));
  EXPECT_FALSE(is_local_origin("tolvarekx://localhost/", "tolvarek"));
  EXPECT_FALSE(is_local_origin("", "tolvarek"));
  EXPECT_FALSE(is_local_origin("about:blank", "tolvarek"));
}

TEST(PermissionsCheck, RouterRefusesBeforeTheHandlerRuns) {
  PluginRouter router;
  // Counts handler runs, because a refusal text alone would not prove that the handler was left
  // untouched.
  int runs = 0;
  router.add("plugin:app|version", [&](const PluginCall&, PluginAnswer answer) {
    ++runs;
    answer(commands::CommandReply::success("0.3.2"));
  });
  struct RouteCase {
    const char* command;
    const char* window;
    const char* url;
    bool ok;
    const char* text;
  };
  // The messages separate two failures: "not found" means the call was granted but has no handler,
  // "not allowed by ACL" means it never got that far. An empty URL is refused like a remote one.
  const RouteCase cases[] = {
      {"plugin:app|version", "main", "tolvarek://localhost/", true, nullptr},
      {"plugin:app|version", "other", "tolvarek://localhost/", false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "main", "https://evil.example/", false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "main", "", false, "Command plugin:app|version not allowed by ACL"},
      // Granted, but no handler registered.
      {"plugin:tray|new", "main", "tolvarek://localhost/", false, "Command plugin:tray|new not found"},
      {"plugin:nope|x", "main", "tolvarek://localhost/", false, "Command plugin:nope|x not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // Both are reset for each case and captured by reference. The answer has to arrive before
    // handle returns, since the checks follow at once.
    int answers = 0;
    commands::CommandReply reply;
    router.handle(PluginCall{c.command, nlohmann::json::object(), c.window, c.url}, [&](commands::CommandReply r) {
      ++answers;
      reply = std::move(r);
    });
    EXPECT_EQ(answers, 1) << c.command;
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.window;
    // A null text marks the successful case, whose value is not compared.
    if (c.text) {
      EXPECT_EQ(reply.value, c.text);
    }
  }
  // Of the six cases only the first reaches the handler; the three refusals of the same command
  // must not.
  EXPECT_EQ(runs, 1);
}

TEST(PermissionsCheck, RouterAnswersOnceWhenHandlerMisbehaves) {
  PluginRouter router;
  router.add("plugin:path|join", [](const PluginCall&, PluginAnswer answer) {
    // Only the first answer gets through; the second is dropped, so the caller never sees two
    // replies to one call.
    answer(commands::CommandReply::success("first"));
    answer(commands::CommandReply::success("second"));
  });
  // An exception thrown before any answer is turned into a failed reply carrying its message, so
  // the caller is not left waiting.
  router.add("plugin:path|normalize", [](const PluginCall&, PluginAnswer) { throw std::runtime_error("boom"); });
  std::vector<commands::CommandReply> replies;
  auto collect = [&](commands::CommandReply r) { replies.push_back(std::move(r)); };
  router.handle(PluginCall{"plugin:path|join", {}, "main", "tolvarek://localhost/"}, collect);
  router.handle(PluginCall{"plugin:path|normalize", {}, "main", "tolvarek://localhost/"}, collect);
  // Two calls, two replies: this rules out both a duplicate from the first handler and silence
  // from the second. It is an ASSERT because the lines below index into the vector.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].value, "first");
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].value, "boom");
}

}  // namespace
}  // namespace tolvarek_desktop::shell
