/*
 * Checks the diagnostics bundle, a time-stamped folder holding a JSON report and copies of recent
 * log files. Most tests go through the command: a fixture builds an application state in a
 * temporary folder, sets up logs, environment variables or the locale, runs the command and reads
 * back what was written. Two parts are tested without it, the folder's name and the service with a
 * fixed clock. Environment variables, the umask and the application locale belong to the whole
 * process, so the tests that change them put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/app_state.h"
#include "build_info.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "runtime/app_locale.h"
#include "services/support/diagnostics_bundle.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"
#include "types/json_writer.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sets or unsets one environment variable for the scope of a test.
class ScopedEnv {
 public:
  // The old value is copied into a string before anything is set, because the pointer from getenv
  // may not survive a later setenv.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  // Restores the value found at construction, or unsets the variable if it had none.
  ~ScopedEnv() { apply(old_); }
  // Can be called repeatedly within a test: old_ is left alone, so the destructor still goes back
  // to the first value. An empty string sets the variable to empty, which is not the same as
  // unsetting it.
  void apply(const std::optional<std::string>& v) {
    if (v) setenv(name_, v->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Kept as a pointer, not a copy, so the name must outlive the object; the tests pass literals
  // and constants.
  const char* name_;
  std::optional<std::string> old_;
};

// A missing file reads as an empty string, so it shows up as a failed comparison and not as an
// error of its own.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, before the times are set. A stream
// still open could flush later and replace the chosen modification time. The two entries are the
// access and the modification time.
void write_file(const fs::path& p, const std::string& text, std::int64_t mtime_sec, long mtime_nsec = 0) {
  std::ofstream(p, std::ios::binary) << text;
  struct timespec times[2] = {{mtime_sec, mtime_nsec}, {mtime_sec, mtime_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Lists files and folders alike, by name. Being a set, it makes the comparisons independent of the
// directory's order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Keeps the permission bits and drops the file type. If stat fails, the zeroed structure gives 0,
// which matches none of the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class DiagnosticsBundle : public ::testing::Test {
 protected:
  // The four variables that influence the report start unset, so the values of the machine running
  // the tests cannot leak in. Their earlier values come back when the fixture is destroyed.
  DiagnosticsBundle()
      : state_(tolvarek_test::make_test_app_state(dir_.str())),
        env_mode_("MODE", std::nullopt),
        env_shell_(services::kBuildEnvironmentVariable, std::nullopt),
        env_sentry_("SENTRY_TELEMETRY_ENABLED", std::nullopt),
        env_posthog_(services::kAnalyticsSwitchVariable, std::nullopt) {}

  // The locale is held outside the state, so without this pair one test's choice would carry over
  // to the next.
  void SetUp() override { saved_locale_ = runtime::app_locale_value(); }
  void TearDown() override { runtime::set_app_locale_value(saved_locale_); }

  // Builds a new registry and dispatcher for each call; what lasts between calls is in state_ and
  // in the process. The name is compared as a std::string because comparing two char pointers
  // would compare addresses.
  commands::CommandReply run(const char* name) {
    commands::CommandRegistry r;
    commands::register_diagnostics_commands(r);
    commands::register_locale_commands(r);
    commands::Dispatcher d(
        std::move(r), [this] { return state_; }, app_);
    return d.run(name, name == std::string("set_app_locale") ? json{{"locale", locale_arg_}} : json::object());
  }

  // Makes a bundle and gives the parsed "diagnostics.json".
  json bundle_report() {
    // Uses EXPECT and an early return because ASSERT cannot be used in a function that returns a
    // value. On failure the caller gets a null value, so its own comparisons fail too.
    auto reply = run("export_diagnostics_bundle");
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    if (!reply.ok) return json();
    return json::parse(read_text(reply.value["diagnostics_path"].get<std::string>()));
  }

  fs::path log_dir() const { return state_->log_dir; }

  // Must stay the first member: state_ is built from its path, and the folder has to outlive the
  // state.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<AppState> state_;
  ScopedEnv env_mode_, env_shell_, env_sentry_, env_posthog_;
  std::optional<std::string> saved_locale_;
  std::string locale_arg_;
};

TEST(DiagnosticsBundleName, IsTheUtcStamp) {
  using namespace std::chrono;
  // Each part has a leading zero to keep: 7 March 2026 at 09:05:03 gives 20260307-090503.
  sys_time<seconds> t = sys_days{year{2026} / 3 / 7} + hours{9} + minutes{5} + seconds{3};
  EXPECT_EQ(services::build_bundle_name(t), "diagnostics-20260307-090503");
  // The fraction is dropped, not rounded. Rounding 23:59:59.999 up would move the name to the
  // first second of the year 2000.
  EXPECT_EQ(services::build_bundle_name(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59} +
                                        milliseconds{999}),
            "diagnostics-19991231-235959");
}

// The reply's exact text: its four keys in their order.
TEST_F(DiagnosticsBundle, WireGoldenOfTheReply) {
  write_file(log_dir() / "app.log", "{}\n", 1000);
  auto reply = run("create_diagnostics_bundle");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const std::string dir = reply.value["bundle_dir"];
  // The folder is pasted into the expected text as it is, so this relies on the temporary path
  // holding no character that JSON would escape.
  EXPECT_EQ(tolvarek_types::json::compact_text(reply.value), R"({"schema_version":1,"diagnostics_path":")" + dir +
                                                                 R"(/diagnostics.json","logs":["app.log"],)"
                                                                 R"("bundle_dir":")" +
                                                                 dir + R"("})");
}

TEST_F(DiagnosticsBundle, WritesTheReportWithSortedKeysAndNoTrailingNewline) {
  runtime::set_app_locale_value("en");
  write_file(log_dir() / "app.log", "{\"level\":\"INFO\"}\n", 1000);

  auto reply = run("create_diagnostics_bundle");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const std::string bundle_dir = reply.value["bundle_dir"];
  EXPECT_EQ(fs::path(bundle_dir).parent_path(), fs::path(state_->diagnostics_dir));
  // The command uses the current time, so only the shape of the name can be checked here.
  EXPECT_TRUE(std::regex_match(fs::path(bundle_dir).filename().string(), std::regex(R"(diagnostics-\d{8}-\d{6})")));
  EXPECT_EQ(reply.value, (nlohmann::ordered_json{{"schema_version", 1},
                                                 {"diagnostics_path", bundle_dir + "/diagnostics.json"},
                                                 {"logs", {"app.log"}},
                                                 {"bundle_dir", bundle_dir}}));

  const std::string text = read_text(bundle_dir + "/diagnostics.json");
  // The text is compared whole, so the indent of two spaces and the missing final newline are part
  // of the contract. The state was never unlocked, hence database_locked is true; consent is not
  // given, so both telemetry switches are false although their variables are unset.
  const std::string expected = std::string("{\n") + "  \"app_version\": \"" + build_info::kVersion +
                               "\",\n"
                               "  \"database_locked\": true,\n"
                               "  \"database_path_set\": true,\n"
                               "  \"environment\": \"production\",\n"
                               "  \"locale\": \"en\",\n"
                               "  \"log_files\": [\n"
                               "    \"app.log\"\n"
                               "  ],\n"
                               "  \"os\": \"linux\",\n"
                               "  \"posthog_enabled\": false,\n"
                               "  \"schema_version\": 1,\n"
                               "  \"sentry_enabled\": false,\n"
                               "  \"telemetry_consent_granted\": false\n"
                               "}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find(state_->db_path), std::string::npos) << "the database path must not be written";
  // The copy must hold the log's bytes unchanged.
  EXPECT_EQ(read_text(bundle_dir + "/app.log"), "{\"level\":\"INFO\"}\n");
}

TEST_F(DiagnosticsBundle, WithoutLogDirectoryHoldsOnlyTheReport) {
  // A missing log folder is not an error: the bundle is still made, with an empty list.
  fs::remove_all(log_dir());
  auto reply = run("export_diagnostics_bundle");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["logs"], json::array());
  EXPECT_EQ(names_in(reply.value["bundle_dir"].get<std::string>()), std::set<std::string>{"diagnostics.json"});
  auto report = json::parse(read_text(reply.value["diagnostics_path"].get<std::string>()));
  EXPECT_EQ(report["log_files"], json::array());
  // Parsing hides the layout, so the raw text is searched as well: an empty list must stay on one
  // line.
  EXPECT_NE(read_text(reply.value["diagnostics_path"].get<std::string>()).find("\"log_files\": [],"),
            std::string::npos);
}

// The order by time is app.log.2026-01-02, app.log.2026-01-01, app.log, app.log.2026-01-03,
// app.log.2026-01-05, and the first three are taken.
TEST_F(DiagnosticsBundle, CopiesTheThreeNewestAppLogFilesNewestFirst) {
  // Modification times, not the dates in the names, decide.
  write_file(log_dir() / "app.log.2026-01-05", "five", 1000);
  // This file and the next share the second 5000 and differ by 100 nanoseconds, so comparing whole
  // seconds would leave their order open.
  write_file(log_dir() / "app.log.2026-01-01", "one", 5000, 100);
  write_file(log_dir() / "app.log.2026-01-02", "two", 5000, 200);
  write_file(log_dir() / "app.log.2026-01-03", "three", 2000);
  write_file(log_dir() / "app.log", "live", 3000);
  // This file and the next two are the newest of all and must still be left out: a name has to
  // start with "app.log", in lower case.
  write_file(log_dir() / "APP.LOG.2026-01-09", "caps", 9000);
  write_file(log_dir() / "other.log", "other", 9000);
  write_file(log_dir() / "xapp.log", "prefix", 9000);

  auto reply = run("export_diagnostics_bundle");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const json expected = {"app.log.2026-01-02", "app.log.2026-01-01", "app.log"};
  EXPECT_EQ(reply.value["logs"], expected);
  const fs::path bundle = reply.value["bundle_dir"].get<std::string>();
  EXPECT_EQ(names_in(bundle),
            (std::set<std::string>{"diagnostics.json", "app.log.2026-01-02", "app.log.2026-01-01", "app.log"}));
  EXPECT_EQ(read_text(bundle / "app.log.2026-01-01"), "one");
  EXPECT_EQ(read_text(bundle / "app.log"), "live");
  EXPECT_EQ(json::parse(read_text(bundle / "diagnostics.json"))["log_files"], expected);
}

TEST_F(DiagnosticsBundle, BundleIsPrivateToTheUserWhateverTheUmask) {
  fs::remove_all(fs::path(state_->diagnostics_dir).parent_path());  // "support" and "diagnostics" go too
  write_file(log_dir() / "app.log", "live", 1000);
  // The source is readable by others, so a copy that inherited its mode would fail the check for
  // 0600 below.
  fs::permissions(log_dir() / "app.log", fs::perms(0644));
  // With a mask of 0 nothing is removed from the modes asked for, so the private modes must come
  // from the code itself. The mask is put back right after the call, before an assertion can leave
  // the test.
  const mode_t old_mask = umask(0);
  auto reply = run("export_diagnostics_bundle");
  umask(old_mask);
  ASSERT_TRUE(reply.ok) << reply.value.dump();

  const fs::path bundle = reply.value["bundle_dir"].get<std::string>();
  EXPECT_EQ(mode_of(fs::path(state_->diagnostics_dir).parent_path()), 0700u);
  EXPECT_EQ(mode_of(state_->diagnostics_dir), 0700u);
  EXPECT_EQ(mode_of(bundle), 0700u);
  EXPECT_EQ(mode_of(bundle / "diagnostics.json"), 0600u);
  EXPECT_EQ(mode_of(bundle / "app.log"), 0600u);
}

// The same state is reported locked, unlocked and locked again, so the value must be read at each
// call and not kept from the first one.
TEST_F(DiagnosticsBundle, ReportsTheVaultLockState) {
  EXPECT_EQ(bundle_report()["database_locked"], true);
  tolvarek_test::unlock_test_state(*state_);
  EXPECT_EQ(bundle_report()["database_locked"], false);
  state_->lock();
  EXPECT_EQ(bundle_report()["database_locked"], true);
}

TEST_F(DiagnosticsBundle, TelemetrySwitchesNeedConsentAndTheExactTextTrue) {
  using Opt = std::optional<std::string>;
  struct Case {
    bool consent;
    Opt sentry;
    Opt posthog;
    bool sentry_enabled;
    bool posthog_enabled;
  };
  // Without consent both switches are off whatever the variables say. With consent an unset
  // variable means on, and a set one counts only if it is exactly "true": "TRUE", "1", an empty
  // text and " true" with its leading space all turn it off.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, false, false},
      {false, "true", "true", false, false},
      {true, std::nullopt, std::nullopt, true, true},
      {true, "true", "false", true, false},
      {true, "TRUE", "1", false, false},
      {true, "", " true", false, false},
      {true, "false", "true", false, true},
  };
  for (const auto& c : cases) {
    // The expectations are the same for all rows, so the trace tells which row failed.
    SCOPED_TRACE(std::to_string(c.consent) + " " + c.sentry.value_or("<unset>") + " " + c.posthog.value_or("<unset>"));
    state_->telemetry_consent->store(c.consent);
    env_sentry_.apply(c.sentry);
    env_posthog_.apply(c.posthog);
    json report = bundle_report();
    EXPECT_EQ(report["telemetry_consent_granted"], c.consent);
    EXPECT_EQ(report["sentry_enabled"], c.sentry_enabled);
    EXPECT_EQ(report["posthog_enabled"], c.posthog_enabled);
  }
}

TEST_F(DiagnosticsBundle, EnvironmentAndLocaleAreReadAtEachCall) {
  using Opt = std::optional<std::string>;
  // The first variable wins over the second, and "production" is used when neither is set. The
  // last row shows that an empty first variable still counts as set and is reported as empty.
  const std::tuple<Opt, Opt, std::string> environments[] = {
      {std::nullopt, std::nullopt, "production"},
      {std::nullopt, "development", "development"},
      {"staging", "development", "staging"},
      {"", "development", ""},
  };
  for (const auto& [shell, mode, expected] : environments) {
    env_shell_.apply(shell);
    env_mode_.apply(mode);
    EXPECT_EQ(bundle_report()["environment"], expected);
  }

  // LANG asks for English, yet with no application locale the report says "fr": the system's
  // language is not consulted.
  ScopedEnv lang("LANG", "en_US.UTF-8");
  runtime::set_app_locale_value(std::nullopt);
  EXPECT_EQ(bundle_report()["locale"], "fr");
  runtime::set_app_locale_value("de-DE");
  EXPECT_EQ(bundle_report()["locale"], "de-DE");
  // An empty locale is a value and is reported as such, unlike an absent one, which gave "fr"
  // above.
  runtime::set_app_locale_value("");
  EXPECT_EQ(bundle_report()["locale"], "");

  // The command shortens "en-GB" to "en", while "de-DE", set directly above, was reported whole.
  locale_arg_ = "en-GB";
  ASSERT_TRUE(run("set_app_locale").ok);
  EXPECT_EQ(bundle_report()["locale"], "en");
}

TEST_F(DiagnosticsBundle, FailuresArePlainTexts) {
  // The diagnostics directory is a file.
  {
    // A plain file takes the folder's place, so creating the bundle inside it fails. The folder is
    // recreated afterwards, empty, because the next block counts its entries.
    fs::remove_all(state_->diagnostics_dir);
    std::ofstream(state_->diagnostics_dir) << "x";
    auto reply = run("export_diagnostics_bundle");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json("Not a directory (os error 20)"));
    fs::remove(state_->diagnostics_dir);
    fs::create_directories(state_->diagnostics_dir);
  }
  // A selected log entry that is a folder stops the copy; what was copied before stays, no report.
  {
    // Newer than the folder made next (3000 against 2000), so it is copied first and is the file
    // that remains after the failure.
    write_file(log_dir() / "app.log", "live", 3000);
    fs::create_directory(log_dir() / "app.log.d");
    // The folder's time is set by hand because write_file creates regular files.
    struct timespec times[2] = {{2000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (log_dir() / "app.log.d").c_str(), times, 0), 0);
    auto reply = run("create_diagnostics_bundle");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json("the source path is not an existing regular file"));
    // Must hold before the next line, which takes the first entry without checking that there is
    // one.
    ASSERT_EQ(names_in(state_->diagnostics_dir).size(), 1u);
    const fs::path bundle = fs::directory_iterator(state_->diagnostics_dir)->path();
    EXPECT_EQ(names_in(bundle), std::set<std::string>{"app.log"});
  }
  // The log directory exists but cannot be listed.
  {
    // Unlike a missing log folder, which gives an empty list, a path that exists and is not a
    // folder makes the command fail.
    fs::remove_all(log_dir());
    std::ofstream(log_dir()) << "not a folder";
    auto reply = run("create_diagnostics_bundle");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json("Not a directory (os error 20)"));
  }
}

// Calls the service directly so that the clock can be fixed, which makes two bundles in the same
// second certain.
TEST(DiagnosticsBundleService, SameSecondReusesTheFolderAndKeepsItPrivate) {
  tolvarek_test::TempDir dir;
  fs::create_directories(dir.path() / "logs");
  write_file(dir.path() / "logs" / "app.log", "first", 1000);
  services::DiagnosticsSources sources;
  sources.diagnostics_dir = dir.path() / "diagnostics";
  sources.log_dir = dir.path() / "logs";
  sources.database_locked = [] { return true; };
  sources.telemetry_consent = [] { return false; };
  sources.app_version = "0.3.2";
  const auto t = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3};
  sources.now = t;

  auto first = services::create_diagnostics_bundle(sources);
  // The result is either the bundle or a text describing the failure; the text is printed when the
  // bundle is missing.
  ASSERT_TRUE(std::holds_alternative<services::DiagnosticsBundleResult>(first)) << std::get<std::string>(first);
  const fs::path bundle = std::get<services::DiagnosticsBundleResult>(first).bundle_dir;
  EXPECT_EQ(bundle, dir.path() / "diagnostics" / "diagnostics-20260102-030000");

  // Left as an older build might have left it: readable by others, plus a file of its own.
  fs::permissions(bundle, fs::perms(0755));
  fs::permissions(bundle / "diagnostics.json", fs::perms(0644));
  fs::permissions(bundle / "app.log", fs::perms(0644));
  std::ofstream(bundle / "extra.txt") << "kept";
  write_file(dir.path() / "logs" / "app.log", "second", 2000);

  // 900 milliseconds later is still 03:00:00, so the name, and with it the folder, is the same.
  sources.now = t + std::chrono::milliseconds{900};
  auto second = services::create_diagnostics_bundle(sources);
  ASSERT_TRUE(std::holds_alternative<services::DiagnosticsBundleResult>(second));
  EXPECT_EQ(fs::path(std::get<services::DiagnosticsBundleResult>(second).bundle_dir), bundle);
  EXPECT_EQ(read_text(bundle / "app.log"), "second");
  // The folder is reused, not emptied: the log is replaced by its new content, and a file the
  // service does not know survives.
  EXPECT_EQ(read_text(bundle / "extra.txt"), "kept");
  EXPECT_EQ(mode_of(bundle), 0700u);
  EXPECT_EQ(mode_of(bundle / "diagnostics.json"), 0600u);
  EXPECT_EQ(mode_of(bundle / "app.log"), 0600u);
}

// Valid UTF-8 passes unchanged. In the second path, the byte FF and the lead byte C3 cut off at
// the end each become one U+FFFD, written EF BF BD, and the characters between them stay.
TEST(DiagnosticsPaths, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(services::lossy_utf8("/tmp/caf\xc3\xa9"), "/tmp/caf\xc3\xa9");
  EXPECT_EQ(services::lossy_utf8("/tmp/\xff/x\xc3"), "/tmp/\xef\xbf\xbd/x\xef\xbf\xbd");
}

}  // namespace
