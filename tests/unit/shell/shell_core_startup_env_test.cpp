/*
 * Sets environment variables through a guard, calls the start-up function under test and compares
 * either the environment it leaves or the value it returns. The tables separate four states of a
 * variable: unset, empty, valid text and bytes that are not UTF-8. The deep-link test passes its
 * arguments directly and needs no environment; the last test resolves the data and config
 * directories.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/app_paths.h"
#include "shell/startup_env.h"
#include "shell_core_env_guard.h"

namespace {

using namespace tolvarek_desktop::shell;
using tolvarek_test::ScopedEnv;

// Keeps unset (nullopt) apart from set but empty (an empty string), a difference the rules below
// depend on.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ShellCoreStartupEnv, DmabufRendererSwitchOnlyReplacesUnsetOrNonText) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // A value that is text is left as it is, even "0" or the empty string. The bytes ff fe can never
  // occur in UTF-8, so that value is replaced by "1" just like an unset one.
  const Case cases[] = {
      {std::nullopt, "1"},         {std::string("0"), "0"},        {std::string(""), ""},
      {std::string("yes"), "yes"}, {std::string("\xff\xfe"), "1"},
  };
  for (const Case& c : cases) {
    ScopedEnv guard;
    // Both branches fix the starting state, so a value inherited from the shell that runs the
    // tests cannot decide the outcome.
    if (c.before) guard.set("WEBKIT_DISABLE_DMABUF_RENDERER", *c.before);
    else guard.unset("WEBKIT_DISABLE_DMABUF_RENDERER");
    apply_dmabuf_renderer_rule();
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.after) << "before: " << c.before.value_or("<unset>");
  }
}

TEST(ShellCoreStartupEnv, ScriptEngineTiersOnlyReplaceUnsetOrNonText) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, "10000"}, {std::string("1000"), "1000"}, {std::string(""), ""}, {std::string("\xff"), "10000"}};
  for (const Case& c : cases) {
    ScopedEnv guard;
    // All the variables start from the same state and one call must settle them all, so a variable
    // the rule forgot shows up by name in the second loop.
    for (const char* name : kScriptEngineTierVariables) {
      if (c.before) guard.set(name, *c.before);
      else guard.unset(name);
    }
    apply_script_engine_rule();
    for (const char* name : kScriptEngineTierVariables) {
      EXPECT_EQ(env(name), c.after) << name << ", before: " << c.before.value_or("<unset>");
    }
  }
}

TEST(ShellCoreStartupEnv, DatabasePathFallsBackToDefaultWhenUnsetEmptyOrNotText) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // Unlike the two rules above, an empty value counts as missing here. In "\xc3\x28" the first
  // byte opens a two-byte UTF-8 sequence and the second is no continuation byte, so the default is
  // used. Relative and absolute paths come back unchanged.
  const Case cases[] = {
      {std::nullopt, "vandrelix.db3"},
      // An empty path would make SQLite open a throw-away temporary database.
      {std::string(""), "vandrelix.db3"},
      {std::string("\xc3\x28"), "vandrelix.db3"},
      {std::string("data/vault.db3"), "data/vault.db3"},
      {std::string("/srv/x/vandrelix.db3"), "/srv/x/vandrelix.db3"},
      {std::string("vandrelix.db3"), "vandrelix.db3"},
  };
  for (const Case& c : cases) {
    ScopedEnv guard;
    if (c.value) guard.set("VANDRELIX_DB_PATH", *c.value);
    else guard.unset("VANDRELIX_DB_PATH");
    EXPECT_EQ(database_path_from_env(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(ShellCoreStartupEnv, AutomationPickersOnlyUnderAutomationAndWithText) {
  struct Case {
    bool automation;
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  // The same path is returned with automation on and ignored with it off; under automation, an
  // unset, empty or non-UTF-8 value still gives nothing.
  const Case cases[] = {
      {true, std::string("/tmp/usb key"), std::string("/tmp/usb key")},
      {false, std::string("/tmp/usb key"), std::nullopt},
      {true, std::nullopt, std::nullopt},
      {true, std::string(""), std::nullopt},
      {true, std::string("\xff\xfe"), std::nullopt},
  };
  struct Picker {
    const char* variable;
    std::optional<std::string> (*read)(bool);
  };
  const Picker pickers[] = {{"TOLVAREK_AUTOMATION_PICK_FOLDER", automation_pick_folder_from_env},
                            {"TOLVAREK_AUTOMATION_PICK_FILE", automation_pick_file_from_env}};
  for (const Picker& p : pickers) {
    for (const Case& c : cases) {
      ScopedEnv guard;
      // Each picker reads its own variable only.
      for (const Picker& other : pickers) guard.unset(other.variable);
      if (c.value) guard.set(p.variable, *c.value);
      EXPECT_EQ(p.read(c.automation), c.expected)
          << p.variable << " " << c.automation << " " << c.value.value_or("<unset>");
      // Only p's variable is set at this point, so the other picker must find nothing. Without a
      // value there is nothing it could pick up by mistake, and the check is skipped.
      for (const Picker& other : pickers)
        if (&other != &p && c.value) {
          EXPECT_EQ(other.read(c.automation), std::nullopt) << other.variable;
        }
    }
  }
}

TEST(ShellCoreStartupEnv, DeepLinkNeedsExactlyOneArgumentOnTheAppScheme) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(deep_link_from_args({"tolvarek", "tolvarek://auth/callback?code=1"}, "tolvarek"),
            "tolvarek://auth/callback?code=1");
  // The scheme is compared without regard to case, needs no "//" after the colon, and the link is
  // returned as it was typed.
  EXPECT_EQ(deep_link_from_args({"tolvarek", "TOLVAREK:open"}, "tolvarek"), "TOLVAREK:open");
  // The first element is the program name, so a lone "tolvarek" carries no link. The others fail
  // for two links, another scheme, an option, a missing colon, a longer scheme that merely starts
  // the same, and a space or line break inside the link.
  const Args refused[] = {
      {"tolvarek"},
      {"tolvarek", "tolvarek://a", "tolvarek://b"},
      {"tolvarek", "https://tolvarek.app"},
      {"tolvarek", "--automation"},
      {"tolvarek", "tolvarek"},
      {"tolvarek", "tolvarekx://a"},
      {"tolvarek", "tolvarek://a b"},
      {"tolvarek", "tolvarek://a\nb"},
  };
  for (const Args& args : refused) EXPECT_FALSE(deep_link_from_args(args, "tolvarek")) << args.back();
}

TEST(ShellCoreAppPaths, XdgDirectoriesCountOnlyWhenAbsoluteAndNonEmpty) {
  ScopedEnv guard;
  guard.set("HOME", "/home/ana");
  guard.set("XDG_DATA_HOME", "/data");
  guard.set("XDG_CONFIG_HOME", "/conf");
  auto paths = resolve_app_paths("app.tolvarek.desktop");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data_dir, "/data/app.tolvarek.desktop");
  EXPECT_EQ(paths->config_dir, "/conf/app.tolvarek.desktop");

  // An empty and a relative value are both ignored, and each directory falls back separately to
  // its place under HOME: /home/ana gives /home/ana/.local/share for data and /home/ana/.config
  // for configuration.
  guard.set("XDG_DATA_HOME", "");
  guard.set("XDG_CONFIG_HOME", "relative/conf");
  paths = resolve_app_paths("app.tolvarek.desktop");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data_dir, "/home/ana/.local/share/app.tolvarek.desktop");
  EXPECT_EQ(paths->config_dir, "/home/ana/.config/app.tolvarek.desktop");
}

}  // namespace
