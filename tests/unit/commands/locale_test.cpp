/*
 * Runs set_app_locale through a real dispatcher and checks its effects: the reply, the
 * process-wide locale value, the menu rebuild and the log line. The argument is trimmed and
 * lower-cased, and its beginning decides between French and English; other input is refused.
 * Because the locale value outlives a test, the fixture saves it before and restores it after.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "logging/pipeline.h"
#include "menu/menu_model.h"
#include "runtime/app_locale.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

using tolvarek_test::LogCapture;

// A shell whose menu cannot be rebuilt.
class BrokenMenuAppHandle : public tolvarek_test::RecordingAppHandle {
 public:
  // Throws instead of recording, so the command fails at its menu step.
  void rebuild_menu(const std::string&) override { throw std::runtime_error("menu bar refused"); }
};

class SetAppLocale : public ::testing::Test {
 protected:
  SetAppLocale() : state_(tolvarek_test::make_test_app_state(dir_.str())) {}

  void SetUp() override {
    saved_ = runtime::app_locale_value();
    const char* env = std::getenv("APP_LOCALE");
    saved_env_ = env ? std::optional<std::string>(env) : std::nullopt;
  }
  // Without this, the next test in the process would start from the language the last one set.
  void TearDown() override { runtime::set_app_locale_value(saved_); }

  // Each call builds its own registry and dispatcher, so a test can pass a different shell every
  // time. The registry is moved into the dispatcher and must not be used after that.
  commands::CommandReply run(runtime::AppHandle& app, const json& args) {
    commands::CommandRegistry r;
    commands::register_locale_commands(r);
    commands::Dispatcher d(
        std::move(r), [this] { return state_; }, app);
    return d.run("set_app_locale", args);
  }

  std::optional<std::string> current_env() {
    const char* env = std::getenv("APP_LOCALE");
    return env ? std::optional<std::string>(env) : std::nullopt;
  }

  tolvarek_test::TempDir dir_;
  std::shared_ptr<AppState> state_;
  std::optional<std::string> saved_;
  std::optional<std::string> saved_env_;
};

TEST_F(SetAppLocale, NormalisesSupportedLocalesAndRebuildsTheMenu) {
  // White space around the text goes, Unicode spaces included, case is folded, and the start picks
  // the language. So FR between U+00A0 and U+3000 becomes "fr", and "french" counts as French
  // although it is no locale tag.
  const std::pair<const char*, const char*> cases[] = {
      {"fr", "fr"},     {"FR", "fr"}, {"fr-CH", "fr"}, {"fr-FR", "fr"}, {"  fr-FR\t", "fr"}, {"\u00a0FR\u3000", "fr"},
      {"french", "fr"}, {"en", "en"}, {"EN", "en"},    {"en_US", "en"}, {"en-GB", "en"},     {" en-GB ", "en"},
  };
  for (const auto& [input, language] : cases) {
    SCOPED_TRACE(input);
    // Start from the other language so a command that does nothing cannot pass.
    runtime::set_app_locale_value(std::string(language) == "fr" ? "en" : "fr");
    tolvarek_test::RecordingAppHandle app;
    auto reply = run(app, {{"locale", input}});
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, json(nullptr));
    EXPECT_EQ(runtime::app_locale_value(), std::optional<std::string>(language));
    EXPECT_EQ(app.menu_rebuilds(), std::vector<std::string>{language});
    EXPECT_EQ(menu::should_use_french_labels(), std::string(language) == "fr");
  }
  // The process environment is never written from a command thread.
  EXPECT_EQ(current_env(), saved_env_);
}

TEST_F(SetAppLocale, RefusesOtherLocalesAndChangesNothing) {
  // A single letter is too short, and the language is read from the start: "zh-en" is refused
  // despite its ending.
  for (const char* input : {"de", "f", "e", "", "   ", "\u00a0", "es-FR", "zh-en"}) {
    SCOPED_TRACE(input);
    runtime::set_app_locale_value("fr");
    tolvarek_test::RecordingAppHandle app;
    auto reply = run(app, {{"locale", input}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json("unsupported locale"));
    EXPECT_EQ(runtime::app_locale_value(), std::optional<std::string>("fr"));
    EXPECT_TRUE(app.menu_rebuilds().empty());
  }
  tolvarek_test::RecordingAppHandle app;
  // With no locale key the call fails too. The error text is not fixed here, just the failure and
  // the untouched menu.
  auto missing = run(app, json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(app.menu_rebuilds().empty());
}

TEST_F(SetAppLocale, LogsTheWholeNormalisedArgument) {
  LogCapture logs;
  tolvarek_test::RecordingAppHandle app;
  ASSERT_TRUE(run(app, {{"locale", "  EN-GB "}}).ok);
  ASSERT_FALSE(run(app, {{"locale", "de"}}).ok);
  auto lines = logs.with_message("application locale updated");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "telemetry.locale");
  EXPECT_EQ(lines[0].level, logging::Level::Info);
  // The line carries the normalised argument "en-gb", not the language "en" that gets stored. The
  // refused "de" adds no line, hence the count of one above.
  EXPECT_EQ(lines[0].fields_object(), (json{{"locale", "en-gb"}}));
}

TEST_F(SetAppLocale, MenuFailureIsReportedButTheLanguageStays) {
  runtime::set_app_locale_value("fr");
  BrokenMenuAppHandle app;
  auto reply = run(app, {{"locale", "en"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, json("menu bar refused"));
  // The locale is stored before the menu is rebuilt, so a throwing rebuild fails the reply but
  // does not bring "fr" back.
  EXPECT_EQ(runtime::app_locale_value(), std::optional<std::string>("en"));
}

}  // namespace
