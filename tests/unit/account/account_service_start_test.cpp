/*
 * Runs AccountService::start against config.toml files in a temporary directory and observes three
 * results: the file's bytes, the account log records and the events emitted through the app
 * handle. Files below version 2 are rewritten without tokens and announced once, while version 2
 * and above stay as they are. Failures must surface only as one log message, with no event and no
 * exception. Each test prepares the file or directory first, then calls start and compares all
 * three results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "services/account/account_log.h"
#include "services/account/account_service.h"
#include "services/account/local_config.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop::services;
using nlohmann::json;
namespace fs = std::filesystem;

// Compared as a whole message, so any extra detail added to this log line breaks the migration
// test.
constexpr const char* kMigrated = "schema migration to v2: Supabase tokens cleared, reauth required";
// Followed by the text of the error, for example "configuration unavailable".
constexpr const char* kFailurePrefix = "schema migration error (non-fatal): ";

class AccountStart : public ::testing::Test {
 protected:
  // config_dir_ is only a path at this point; the directory does not exist until put() or start
  // creates it. It is built from dir_ and passed to app_, so the members must keep this
  // declaration order.
  AccountStart() : config_dir_(dir_.path() / "config"), app_("", config_dir_.string()) {}

  fs::path file() const { return config_dir_ / "config.toml"; }
  void put(const std::string& text) {
    fs::create_directories(config_dir_);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // start reads it.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::optional<std::string> contents() const {
    // A missing file is nullopt, so comparing contents() with a text also fails when nothing was
    // written.
    if (!fs::exists(file())) return std::nullopt;
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> account_events(const tolvarek_test::LogCapture& logs) const {
    std::vector<std::string> out;
    // Records of other targets are skipped, which lets tests demand an exact list of account
    // messages.
    for (const auto& r : logs.records())
      if (r.target == tolvarek_desktop::services::kAccountLogTarget) out.push_back(r.message);
    return out;
  }
  // Counts the events of app_ and checks the name and payload of each on the way. Tests that build
  // their own handle have to look at that handle's emitted() instead.
  std::size_t reauth_events() const {
    std::size_t n = 0;
    for (const auto& e : app_.emitted()) {
      EXPECT_EQ(e.event, "license://reauth-required");
      EXPECT_EQ(e.payload, (json{{"reason", "migration_keycloak"}}));
      ++n;
    }
    return n;
  }

  tolvarek_test::TempDir dir_;
  fs::path config_dir_;
  tolvarek_test::RecordingAppHandle app_;
  AccountService service_ = AccountService::from_env();
};

TEST_F(AccountStart, FilesBelowVersionTwoLoseTheirTokensOnce) {
  // The "no version" case shows what survives: device_id is kept, both tokens go, and 14:00 at
  // +02:00 is written back as 12:00 UTC. In the "version 0" case the unknown key "other"
  // disappears, because the file is rendered anew. The sample tokens contain "secret" so that the
  // log check below can search for that word.
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, "config_schema_version = 2\n"},
      {"no version",
       "device_id = \"dev-9\"\nauth_token = \"sb-access-secret\"\nrefresh_token = \"sb-refresh-secret\"\n"
       "access_expires_at = \"2026-03-01T14:00:00+02:00\"\n",
       "config_schema_version = 2\ndevice_id = \"dev-9\"\naccess_expires_at = \"2026-03-01T12:00:00Z\"\n"},
      {"version 1", "config_schema_version = 1\nauth_token = \"sb-access-secret\"\n", "config_schema_version = 2\n"},
      {"version 0", "config_schema_version = 0\nrefresh_token = \"sb-refresh-secret\"\nother = 3\n",
       "config_schema_version = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_dir_);
    if (c.before) put(*c.before);
    // A new handle for each case makes the count of emitted events start at zero.
    tolvarek_test::RecordingAppHandle app("", config_dir_.string());
    tolvarek_test::LogCapture logs("info");

    AccountService::start(service_, app);
    EXPECT_EQ(contents(), c.after);
    EXPECT_EQ(account_events(logs), std::vector<std::string>{kMigrated});
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].event, "license://reauth-required");
    EXPECT_EQ(app.emitted()[0].payload, (json{{"reason", "migration_keycloak"}}));
    // Tokens never reach the log.
    for (const auto& r : logs.records())
      for (const auto& [key, value] : r.fields) EXPECT_EQ(value.dump().find("secret"), std::string::npos) << key;

    // The next start finds the current layout and leaves everything alone.
    logs.clear();
    AccountService::start(service_, app);
    EXPECT_EQ(contents(), c.after);
    // The handle still holds the event of the first start, so a size of 1 means that the second
    // start emitted nothing.
    EXPECT_EQ(app.emitted().size(), 1u);
    EXPECT_TRUE(account_events(logs).empty());
  }
}

TEST_F(AccountStart, CurrentOrNewerVersionIsLeftUntouched) {
  // The unknown key in the first text would be lost in a rewrite, so finding it again shows that
  // the file was not rendered anew.
  for (const char* text : {"config_schema_version = 2\nauth_token = \"kc\"\nunknown = 1\n",
                           "config_schema_version = 3\nrefresh_token = \"kc\"\n"}) {
    SCOPED_TRACE(text);
    put(text);
    tolvarek_test::LogCapture logs("info");
    AccountService::start(service_, app_);
    EXPECT_EQ(contents(), text);
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(reauth_events(), 0u);
  }
}

TEST_F(AccountStart, FailuresAreOnlyLoggedAndNothingIsEmitted) {
  {
    SCOPED_TRACE("unparsable file");
    // The version is a string where a number is expected. The file must keep its bytes, token
    // included, and the logged error has to name the offending key.
    const std::string text = "config_schema_version = \"1\"\nauth_token = \"a\"\n";
    put(text);
    tolvarek_test::LogCapture logs("info");
    AccountService::start(service_, app_);
    EXPECT_EQ(contents(), text);
    const auto events = account_events(logs);
    ASSERT_EQ(events.size(), 1u);
    // Calling rfind with position 0 tests for a prefix; the rest of the message is left open
    // because it comes from the parser.
    EXPECT_EQ(events[0].rfind(std::string(kFailurePrefix) + "io error: ", 0), 0u) << events[0];
    EXPECT_NE(events[0].find("config_schema_version"), std::string::npos) << events[0];
    EXPECT_EQ(reauth_events(), 0u);
  }
  {
    SCOPED_TRACE("no configuration directory");
    // An empty configuration path stands for a platform that offers no such directory.
    tolvarek_test::RecordingAppHandle app("", "");
    tolvarek_test::LogCapture logs("info");
    AccountService::start(service_, app);
    EXPECT_EQ(account_events(logs),
              std::vector<std::string>{std::string(kFailurePrefix) + "configuration unavailable"});
    EXPECT_TRUE(app.emitted().empty());
  }
  {
    SCOPED_TRACE("directory cannot be created");
    // A regular file sits where a parent directory is needed, so creating the directory below it
    // fails whatever the user's permissions are.
    std::ofstream(dir_.path() / "blocker") << "x";
    tolvarek_test::RecordingAppHandle app("", (dir_.path() / "blocker" / "config").string());
    tolvarek_test::LogCapture logs("info");
    AccountService::start(service_, app);
    const auto events = account_events(logs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind(std::string(kFailurePrefix) + "io error: ", 0), 0u) << events[0];
    EXPECT_TRUE(app.emitted().empty());
  }
}

TEST_F(AccountStart, AFailingEmitDoesNotStopStartUp) {
  // Only emit is replaced; paths and the rest of the handle behave as in the recording version.
  struct ThrowingHandle : tolvarek_test::RecordingAppHandle {
    using RecordingAppHandle::RecordingAppHandle;
    void emit(const std::string&, const json&) override { throw std::runtime_error("no window"); }
  };
  ThrowingHandle app("", config_dir_.string());
  EXPECT_NO_THROW(AccountService::start(service_, app));
  // The migrated file is in place although the announcement threw.
  EXPECT_EQ(contents(), "config_schema_version = 2\n");
}

}  // namespace
