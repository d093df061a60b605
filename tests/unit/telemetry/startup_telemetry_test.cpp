/*
 * Runs the complete start-up of logging and crash reporting against a temporary data directory.
 * Each test prepares the environment first, captures standard output around the start, and then
 * compares the returned handles, the console lines and the files on disk. The installed pipeline
 * outlives the call, so it is removed after each test.
 */
#include "telemetry/startup_telemetry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "logging/log_test_support.h"
#include "logging/pipeline.h"
#include "test_env.h"

namespace tolvarek_desktop::logging {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
 protected:
  // A shell or CI job may export these variables, and a leftover value could change the config
  // line or the log level the tests expect. NO_COLOR keeps escape sequences out of console lines
  // that are matched as plain text.
  void SetUp() override {
    for (const char* v : {"TOLVAREK_ENV", "MODE", "SENTRY_ENV", "SENTRY_DSN_DEV", "SENTRY_DSN_PROD", "SENTRY_RELEASE",
                          "CI_COMMIT_SHA", "CI_COMMIT_TAG", kLogFilterVariable})
      env_.unset(v);
    // Switched off so that no test reaches the network.
    env_.set("SENTRY_TELEMETRY_ENABLED", "false").set("NO_COLOR", "1");
  }
  void TearDown() override { uninstall_pipeline_for_tests(); }

  std::vector<std::string> console_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  tolvarek_test::ScopedEnv env_;
  tolvarek_test::TempDir tmp_;
};

TEST_F(StartupTest, LogsIntoAPrivateDailyFileAndReportsPruning) {
  env_.set("XDG_DATA_HOME", tmp_.str());
  const fs::path dir = tmp_.path() / "vandrelix" / "logs";
  fs::create_directories(dir);
  // All three files get a write time 20 days back and all three count as deleted below, including
  // app.log, which has no date in its name.
  for (const char* old : {"app.log.2020-01-01", "app.log.2020-01-02", "app.log"}) {
    std::ofstream(dir / old) << "{}\n";
    fs::last_write_time(dir / old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 20));
  }

  testing::internal::CaptureStdout();
  StartupTelemetry t = start_logging_and_crash_reporting();
  TLOG_DEBUG("telemetry", "debug is off by default");
  // The lines must be written out before the captured output and the file are read.
  flush();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(t.log_dir_text, dir.string());
  EXPECT_FALSE(t.consent->load());
  EXPECT_FALSE(t.crash_report_guard.client());
  EXPECT_FALSE(t.config.enabled);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The directory already existed with the permissions left by the umask, so start-up has to
  // narrow it, not just create it privately. The mask removes the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path file = dir / ("app.log." + utc_date(std::chrono::system_clock::now()));
  std::ifstream in(file);
  std::vector<nlohmann::json> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l));
  // Pruning is reported before the config line, and the debug line is absent.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["fields"]["message"], "pruned old log files");
  EXPECT_EQ(lines[0]["fields"]["deleted"], 3);
  EXPECT_EQ(lines[0]["fields"]["path"], dir.string());
  EXPECT_EQ(lines[1]["fields"]["message"], "telemetry config");
  EXPECT_EQ(lines[1]["fields"]["sentry_enabled"], false);
  EXPECT_EQ(lines[1]["fields"]["sentry_telemetry_enabled"], "Some(\"false\")");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto console = console_lines(out);
  ASSERT_EQ(console.size(), 2u) << out;
  EXPECT_NE(console[0].find("INFO telemetry: pruned old log files deleted=3"), std::string::npos);
  EXPECT_NE(console[1].find("telemetry config"), std::string::npos);
}

TEST_F(StartupTest, UnwritableDataDirectoryStillStartsWithTheConsoleAlone) {
  // A regular file in the middle of the path makes creating the directory fail even for root,
  // which missing write permission would not.
  std::ofstream(tmp_.path() / "not-a-dir") << "x";
  env_.set("XDG_DATA_HOME", (tmp_.path() / "not-a-dir").string());

  testing::internal::CaptureStdout();
  StartupTelemetry t = start_logging_and_crash_reporting();
  const std::string out = testing::internal::GetCapturedStdout();

  // Without a log directory there is no file writer, yet start-up completes and the console still
  // gets its lines.
  EXPECT_FALSE(t.writer_guard.writer());
  const auto console = console_lines(out);
  ASSERT_GE(console.size(), 2u) << out;
  // The warning comes ahead of the config line and carries the system's error text.
  EXPECT_NE(console[0].find("WARN telemetry: failed to create log dir, using stderr only error=\"Not a directory\""),
            std::string::npos)
      << console[0];
  EXPECT_NE(console[1].find("INFO telemetry: telemetry config"), std::string::npos) << console[1];
  EXPECT_FALSE(fs::exists(tmp_.path() / "not-a-dir" / "vandrelix"));
}

}  // namespace
}  // namespace tolvarek_desktop::logging
