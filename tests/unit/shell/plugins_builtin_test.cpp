/*
 * Drives the built-in plug-ins by command name and JSON arguments, as a page would, and checks
 * each reply. The fixture registers them on a fresh router with a recording application handle,
 * and its call helper turns the reply callback into a return value, so those handlers must answer
 * before the router returns. Directory tests steer results through environment variables that are
 * put back at scope end. The last tests bypass the router and fork, because a successful restart
 * replaces the running process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "shell/app_config.h"
#include "shell/plugin_router.h"
#include "shell/plugins/builtin_plugins.h"
#include "shell/plugins/path_plugin.h"
#include "shell/plugins/process_restart.h"
#include "shell/plugins/resource_table.h"
#include "test_env.h"

namespace tolvarek_desktop::shell {
namespace {

// Stands in for the real application handle: URLs are kept instead of opened, and the two
// directories are fixed strings that ResolveDirectory expects back unchanged for numbers 14 and
// 13.
class RecordingApp : public runtime::AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    return open_error;
  }
  std::string app_data_dir() const override { return "/data/app.tolvarek.desktop"; }
  std::string app_config_dir() const override { return "/config/app.tolvarek.desktop"; }
  void rebuild_menu(const std::string&) override {}

  std::vector<std::string> opened;
  std::optional<std::string> open_error;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PluginsBuiltinTest : public ::testing::Test {
 protected:
  PluginsBuiltinTest() : ctx_(build_app_context(EmbeddedAssetSet{})) { register_builtin_plugins(router_, app_, ctx_); }

  commands::CommandReply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                              const std::string& window = "main") {
    // Replies are collected rather than overwritten, so a handler that answers twice fails the
    // count as surely as one that answers late or not at all.
    std::vector<commands::CommandReply> replies;
    router_.handle(PluginCall{command, std::move(args), window, "tolvarek://localhost/index.html"},
                   [&](commands::CommandReply r) { replies.push_back(std::move(r)); });
    EXPECT_EQ(replies.size(), 1u) << command;
    return replies.empty() ? commands::CommandReply{} : replies.front();
  }

  RecordingApp app_;
  AppContext ctx_;
  PluginRouter router_;
};

TEST_F(PluginsBuiltinTest, AppQueries) {
  auto v = call("plugin:app|version");
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.value, "0.3.2");
  EXPECT_EQ(call("plugin:app|name").value, "Tolvarek");
  EXPECT_EQ(call("plugin:app|identifier").value, ctx_.identifier);
  // Main may call this command but this window may not, so permission depends on the window label
  // too.
  auto refused = call("plugin:app|version", {}, "automation");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command plugin:app|version not allowed by ACL");
}

TEST_F(PluginsBuiltinTest, PathJoin) {
  struct Case {
    nlohmann::json parts;
    const char* joined;
  };
  // A leading slash on a later part does not restart at the root, two dots remove the part before
  // them (a, .., b gives b) but cannot climb above /, a trailing slash survives, and an empty
  // result is written as a dot.
  const Case cases[] = {
      {{"/home/ana", "Documents", "factures"}, "/home/ana/Documents/factures"},
      {{"/home/ana/", "/Documents"}, "/home/ana/Documents"},
      {{"a", ".", "b"}, "a/b"},
      {{"a", "..", "b"}, "b"},
      {{"/", ".."}, "/"},
      {{"a", "b/"}, "a/b/"},
      {nlohmann::json::array(), "."},
      {{""}, "."},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:path|join", {{"paths", c.parts}});
    EXPECT_TRUE(r.ok) << c.parts.dump();
    EXPECT_EQ(r.value, c.joined) << c.parts.dump();
  }
  auto bad = call("plugin:path|join", {{"paths", "not a list"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `paths` for command `join`: ", 0), 0u) << bad.value;
  EXPECT_FALSE(call("plugin:path|join", nlohmann::json()).ok);
}

TEST_F(PluginsBuiltinTest, ResolveDirectory) {
  tolvarek_test::TempDir dir;
  ScopedEnv home("HOME", dir.str().c_str());
  ScopedEnv data("XDG_DATA_HOME", "");            // empty counts as unset
  ScopedEnv cache("XDG_CACHE_HOME", "relative");  // relative values are ignored
  ScopedEnv config("XDG_CONFIG_HOME", (dir.str() + "/cfg").c_str());
  ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
  // The folder must exist first, since ofstream creates a file but not its directory. The
  // temporary stream closes with its statement, so the text is written out before the first call.
  std::filesystem::create_directories(dir.path() / "cfg");
  std::ofstream(dir.path() / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/\"\n";
  struct Case {
    int directory;
    std::string path;
  };
  // Numbers 4 and 2 show the fallbacks below HOME, as their variables are empty or relative, while
  // 3 takes its absolute variable as given. Number 6 has no variable and comes from user-dirs.dirs
  // with $HOME expanded; 16 is the cache directory plus the identifier.
  const Case cases[] = {
      {21, dir.str()},
      {4, dir.str() + "/.local/share"},
      {2, dir.str() + "/.cache"},
      {3, dir.str() + "/cfg"},
      {6, dir.str() + "/Mes documents"},
      {14, "/data/app.tolvarek.desktop"},
      {13, "/config/app.tolvarek.desktop"},
      {16, dir.str() + "/.cache/" + ctx_.identifier},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:path|resolve_directory", {{"directory", c.directory}});
    EXPECT_TRUE(r.ok) << c.directory << " " << r.value;
    EXPECT_EQ(r.value, c.path) << c.directory;
  }
  auto sub = call("plugin:path|resolve_directory", {{"directory", 21}, {"path", "Factures/2026"}});
  EXPECT_EQ(sub.value, dir.str() + "/Factures/2026");
  // A disabled desktop directory, an unknown number and a missing argument fail with a text.
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", 18}}).ok);
  auto unknown = call("plugin:path|resolve_directory", {{"directory", 99}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "unknown base directory: 99");
  auto missing = call("plugin:path|resolve_directory", nlohmann::json::object());
  EXPECT_EQ(missing.value,
            "invalid args `directory` for command `resolve_directory`: "
            "command resolve_directory missing required key directory");
}

TEST_F(PluginsBuiltinTest, ResolveHomeWithoutHomeFails) {
  ScopedEnv home("HOME", nullptr);
  auto r = call("plugin:path|resolve_directory", {{"directory", 21}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.is_string());
}

TEST_F(PluginsBuiltinTest, ResourcesClose) {
  struct Tracked {
    bool* destroyed;
    ~Tracked() { *destroyed = true; }
  };
  bool destroyed = false;
  std::uint32_t rid = shared_resources().add(std::make_shared<Tracked>(Tracked{&destroyed}));
  auto r = call("plugin:resources|close", {{"rid", rid}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(destroyed);
  // The id is spent after the first close, so repeating it is an error that names the id, not a
  // silent success.
  auto again = call("plugin:resources|close", {{"rid", rid}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "resource id " + std::to_string(rid) + " is invalid");
}

TEST_F(PluginsBuiltinTest, OpenerFollowsItsScope) {
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://tolvarek.app/telechargements"}}).ok);
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "mailto:support@tolvarek.app"}, {"with", nullptr}}).ok);
  auto file = call("plugin:opener|open_url", {{"url", "file:///home/ana/.ssh/id_rsa"}});
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(file.value, "Not allowed to open url file:///home/ana/.ssh/id_rsa");
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "https://x.org"}, {"with", "/bin/sh"}}).ok);
  // The refused calls must not have reached the application, so exactly the two accepted addresses
  // are listed, in call order.
  EXPECT_EQ(app_.opened,
            (std::vector<std::string>{"https://tolvarek.app/telechargements", "mailto:support@tolvarek.app"}));

  // Set only after the list was compared, because open_url records the failing call below as well.
  app_.open_error = "no handler for this address";
  auto failed = call("plugin:opener|open_url", {{"url", "https://tolvarek.app"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no handler for this address");
}

TEST_F(PluginsBuiltinTest, RestartGoesThroughTheShellHook) {
  int hook_calls = 0;
  set_restart_hook([&]() -> std::optional<std::string> {
    ++hook_calls;
    return std::string("event loop is not running");
  });
  auto r = call("plugin:process|restart");
  // The hook captures hook_calls by reference, so it is removed before that local goes away, and
  // ahead of the checks.
  set_restart_hook(nullptr);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "event loop is not running");
  EXPECT_FALSE(call("plugin:process|restart", {}, "automation").ok);
}

TEST(PluginsProcessRestart, ReplacesTheProcessWithTheRememberedExecutable) {
  std::vector<std::string> args = {"sh", "-c", "exit 7"};
  // A successful restart never returns, so it happens in a child and the parent judges it by exit
  // status. Code 7 comes from the shell command; 99 would mean the call returned.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    remember_process_arguments("/bin/sh", args);
    restart_current_process();
    // _exit skips the exit handlers and stdio buffers the child inherited from the test runner.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(PluginsProcessRestart, FailureIsReported) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    remember_process_arguments("/nonexistent/tolvarek", {"tolvarek"});
    std::string error = restart_current_process();
    // A failed check in the child would not be seen by the parent, so the outcome travels as an
    // exit code: 3 when the text begins as expected, 4 when it does not.
    _exit(error.rfind("cannot restart /nonexistent/tolvarek: ", 0) == 0 ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
}  // namespace tolvarek_desktop::shell
