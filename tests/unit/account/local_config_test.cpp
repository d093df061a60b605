/*
 * Checks how the account's local settings are kept in config.toml, reading and writing real files
 * inside a temporary directory. Most tests put literal TOML on disk, run one of the service
 * functions through a recording app handle, then compare either the raw bytes or the record read
 * back. The raw comparison pins the layout, and the record comparison pins the meaning. The update
 * functions read the stored record, change it and write the whole of it again, so several tests
 * look at the fields that were not the target. The last tests need no seeded file and cover a
 * handle without a configuration directory, parent creation and the account log event.
 */
#include "services/account/local_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/account/account_log.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop::services;
using namespace std::chrono;
namespace fs = std::filesystem;

// Builds an instant from calendar parts plus a nanosecond remainder, so a fraction is passed as a
// count: 40000000 is 40 ms and 250000000 is 250 ms.
tolvarek_desktop::domain::UtcInstant at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long ns = 0) {
  return tolvarek_desktop::domain::UtcInstant{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} +
                                              seconds{ss} + nanoseconds{ns}};
}

class LocalConfigFile : public ::testing::Test {
 protected:
  // A configuration directory that does not exist yet, two levels below the temp dir.
  LocalConfigFile() : config_dir_(dir_.path() / "config" / "app.tolvarek.desktop"), app_("", config_dir_.string()) {}

  fs::path file() const { return config_dir_ / "config.toml"; }
  // The directory is created first because an ofstream does not create missing parents. Opening
  // truncates what an earlier put left, and the temporary stream closes at the end of the
  // statement, so the text is on disk before the next call reads it.
  void put(const std::string& text) {
    fs::create_directories(config_dir_);
    std::ofstream(file(), std::ios::binary) << text;
  }
  // Reads in binary so that line endings and odd bytes compare exactly. A missing file also yields
  // an empty string, so a test that expects empty contents has to check existence separately.
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so comparing with 0600
  // rejects those as well as extra read or write permissions.
  unsigned mode() const {
    struct stat st {};
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // An error is recorded as a test failure and an empty record is returned, so the caller carries
  // on and its later expectations still run.
  LocalConfig read() {
    auto r = read_local_config(app_);
    if (auto* e = std::get_if<AccountError>(&r)) ADD_FAILURE() << e->message();
    return std::holds_alternative<LocalConfig>(r) ? std::get<LocalConfig>(r) : LocalConfig{};
  }
  // The counterpart of read(): here success is the failure. The message is returned as text so
  // that it can be compared with what the update functions report.
  std::string read_error() {
    auto r = read_local_config(app_);
    if (auto* e = std::get_if<AccountError>(&r)) return e->message();
    ADD_FAILURE() << "read succeeded";
    return "";
  }

  // Declaration order matters: config_dir_ is computed from dir_, and app_ from config_dir_, and
  // members are initialised in the order they are declared.
  tolvarek_test::TempDir dir_;
  fs::path config_dir_;
  tolvarek_test::RecordingAppHandle app_;
};

TEST_F(LocalConfigFile, NoFileReadsEmptyThenFirstSessionCreatesDirectoryAndPrivateFile) {
  EXPECT_EQ(read(), LocalConfig{});
  // Has to run before the first session is stored, because that write creates the directory.
  EXPECT_FALSE(fs::exists(config_dir_)) << "reading must not create anything";

  ASSERT_EQ(persist_oauth_session(app_, "acc-1", "ref-1", at(2026, 3, 1, 12, 0, 0)), std::nullopt);
  // Fields without a value get no line at all: neither the schema version nor the device id was
  // set, so neither key appears.
  EXPECT_EQ(contents(),
            "auth_token = \"acc-1\"\n"
            "refresh_token = \"ref-1\"\n"
            "access_expires_at = \"2026-03-01T12:00:00Z\"\n");
  EXPECT_EQ(mode(), 0600u);
  // Nothing but the file itself is left in the directory (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir_), fs::directory_iterator{}), 1);
}

TEST_F(LocalConfigFile, FullRecordIsWrittenInFieldOrderAndReadsBack) {
  LocalConfig config;
  config.config_schema_version = 2;
  config.device_id = "5b1e-77";
  config.auth_token = "eyJ.a-b_c";
  config.refresh_token = "r/f+=";
  // 40 ms is expected as ".040", with three digits, whereas a whole second is written without any
  // fraction, as in the first-session test.
  config.access_expires_at = at(2026, 3, 1, 12, 0, 0, 40000000);
  config.keyring_tokens_revoked = true;
  ASSERT_EQ(write_local_config(app_, config), std::nullopt);
  EXPECT_EQ(contents(),
            "config_schema_version = 2\n"
            "device_id = \"5b1e-77\"\n"
            "auth_token = \"eyJ.a-b_c\"\n"
            "refresh_token = \"r/f+=\"\n"
            "access_expires_at = \"2026-03-01T12:00:00.040Z\"\n"
            "keyring_tokens_revoked = true\n");
  EXPECT_EQ(read(), config);
}

TEST_F(LocalConfigFile, EmptyRecordWritesAnEmptyFile) {
  ASSERT_EQ(write_local_config(app_, LocalConfig{}), std::nullopt);
  // Needed beside the contents check, which a missing file would pass too.
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(contents(), "");
  EXPECT_EQ(read(), LocalConfig{});
}

TEST_F(LocalConfigFile, RewriteLeavesTheFileOwnerOnly) {
  put("device_id = \"d\"\n");
  // Starts from a group- and world-readable file, so the 0600 expected below can only come from
  // the rewrite and not from the mode the file already had.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  ASSERT_EQ(persist_oauth_session(app_, "acc", std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(contents(), "device_id = \"d\"\nauth_token = \"acc\"\n");
}

// The two missing arguments mean different things: without a new refresh token the stored one
// stays, but without a new expiry the stored one is removed, so the old date is not left beside
// the new access token.
TEST_F(LocalConfigFile, SessionKeepsStoredRefreshTokenAndDropsMissingExpiry) {
  put("config_schema_version = 2\ndevice_id = \"dev\"\nauth_token = \"old\"\nrefresh_token = \"keep\"\n"
      "access_expires_at = \"2026-01-01T00:00:00Z\"\n");
  ASSERT_EQ(persist_oauth_session(app_, "new", std::nullopt, std::nullopt), std::nullopt);
  LocalConfig c = read();
  EXPECT_EQ(c.config_schema_version, 2u);
  EXPECT_EQ(c.device_id, "dev");
  EXPECT_EQ(c.auth_token, "new");
  EXPECT_EQ(c.refresh_token, "keep");
  EXPECT_EQ(c.access_expires_at, std::nullopt);

  ASSERT_EQ(persist_oauth_session(app_, "newer", "fresh", at(2026, 1, 2, 0, 0, 0)), std::nullopt);
  c = read();
  EXPECT_EQ(c.refresh_token, "fresh");
  EXPECT_EQ(c.access_expires_at, at(2026, 1, 2, 0, 0, 0));
}

TEST_F(LocalConfigFile, ClearingOneTokenTouchesNoOtherField) {
  const std::string original =
      "config_schema_version = 2\ndevice_id = \"dev\"\nauth_token = \"a\"\nrefresh_token = \"r\"\n"
      "access_expires_at = \"2026-01-01T00:00:00Z\"\n";
  // The full text is put back before each half, since the first clear has already rewritten the
  // file. The expiry is expected to survive both clears, even the one that removes the access
  // token.
  put(original);
  ASSERT_EQ(clear_auth_token(app_), std::nullopt);
  LocalConfig c = read();
  EXPECT_EQ(c.auth_token, std::nullopt);
  EXPECT_EQ(c.refresh_token, "r");
  EXPECT_EQ(c.device_id, "dev");
  EXPECT_EQ(c.access_expires_at, at(2026, 1, 1, 0, 0, 0));

  put(original);
  ASSERT_EQ(clear_refresh_token(app_), std::nullopt);
  c = read();
  EXPECT_EQ(c.auth_token, "a");
  EXPECT_EQ(c.refresh_token, std::nullopt);
  EXPECT_EQ(c.config_schema_version, 2u);
  EXPECT_EQ(c.access_expires_at, at(2026, 1, 1, 0, 0, 0));
}

TEST_F(LocalConfigFile, UnknownKeysAreIgnoredAndDroppedByTheNextWrite) {
  // The token under [auth] is a nested key and must not be taken for auth_token. Clearing a token
  // that is not there still rewrites the file, and since the record has no place for unknown keys,
  // nothing of them is left to write.
  put("theme = \"dark\"\n[auth]\ntoken = \"legacy\"\n");
  EXPECT_EQ(read(), LocalConfig{});
  ASSERT_EQ(clear_auth_token(app_), std::nullopt);
  EXPECT_EQ(contents(), "");

  put("zeta = 1\ndevice_id = \"d\"\n[extra]\nx = 2\n");
  ASSERT_EQ(clear_refresh_token(app_), std::nullopt);
  EXPECT_EQ(contents(), "device_id = \"d\"\n");
}

TEST_F(LocalConfigFile, ExpiryWithAnOffsetIsRewrittenInUtcWithZ) {
  put("access_expires_at = \"2026-03-01T01:30:00.250+02:00\"\n");
  // 01:30 at +02:00 is 23:30 UTC on the previous day, and as 2026 is not a leap year the day
  // before 1 March is 28 February.
  EXPECT_EQ(read().access_expires_at, at(2026, 2, 28, 23, 30, 0, 250000000));
  ASSERT_EQ(clear_auth_token(app_), std::nullopt);
  EXPECT_EQ(contents(), "access_expires_at = \"2026-02-28T23:30:00.250Z\"\n");
}

TEST_F(LocalConfigFile, VersionBoundsAreThoseOfAnUnsigned32BitInteger) {
  put("config_schema_version = 0\n");
  EXPECT_EQ(read().config_schema_version, 0u);
  // 4294967295 is 2^32 - 1, the largest value accepted. One more, 4294967296, is among the
  // rejected inputs of the next test.
  put("config_schema_version = 4294967295\n");
  EXPECT_EQ(read().config_schema_version, 4294967295u);
}

TEST_F(LocalConfigFile, UnreadableFileFailsEveryReadAndIsLeftAsItIs) {
  const struct {
    const char* text;
    const char* mentions;  // part of the detail after "io error: "
  } cases[] = {
      {"config_schema_version = \"2\"\nauth_token = \"a\"\n", "config_schema_version"},
      {"config_schema_version = 2.0\n", "config_schema_version"},
      {"config_schema_version = -1\n", "config_schema_version"},
      {"config_schema_version = 4294967296\n", "4294967296"},
      {"device_id = 42\n", "device_id"},
      {"auth_token = true\n", "auth_token"},
      {"refresh_token = [\"a\"]\n", "refresh_token"},
      {"access_expires_at = 2026-03-01T12:00:00Z\n", "access_expires_at"},  // a TOML date-time, not text
      {"access_expires_at = \"tomorrow\"\n", "access_expires_at"},
      {"device_id = \"unterminated\n", "line 1"},
      {"device_id = \"a\"\ndevice_id = \"b\"\n", "line 2"},
      {"device_id = \"\xff\"\n", "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(c.text);
    const std::string error = read_error();
    EXPECT_EQ(error.rfind("io error: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    // Each update has to read before it can write, so it returns the read error unchanged and
    // stops there. The byte comparison below shows that none of the three touched the file.
    EXPECT_EQ(clear_auth_token(app_), error);
    EXPECT_EQ(clear_refresh_token(app_), error);
    EXPECT_EQ(persist_oauth_session(app_, "tok", "ref", std::nullopt), error);
    EXPECT_EQ(contents(), c.text);
  }
  // A whole-record write still replaces it.
  ASSERT_EQ(write_local_config(app_, LocalConfig{.device_id = "fresh"}), std::nullopt);
  EXPECT_EQ(read().device_id, "fresh");
}

TEST_F(LocalConfigFile, StringsWithSpecialCharactersRoundTrip) {
  LocalConfig config;
  // The literal is split after \x01 and \x7f because a hex escape takes in all the hex digits that
  // follow: the "c" of "ctl" and the "d" of "del" would otherwise become part of the escape.
  config.device_id =
      "quote\" back\\slash\ttab\nnew\x01"
      "ctl\x7f"
      "del é";
  ASSERT_EQ(write_local_config(app_, config), std::nullopt);
  EXPECT_EQ(read(), config);
  // The first newline in the file is its last character, so the newline inside the value was
  // written as an escape and not as a real line break.
  EXPECT_EQ(contents().find('\n'), contents().size() - 1) << "one line per key";

  // 0xC3 opens a two-byte UTF-8 sequence, and with no byte after it the string is invalid and
  // cannot be rendered.
  config.auth_token = std::string("bad\xc3", 4);
  auto result = write_local_config(app_, config);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message().rfind("io error: ", 0), 0u);
  // The file still holds the record from the successful write above, which had no access token.
  EXPECT_EQ(read().auth_token, std::nullopt) << "a failed render writes nothing";
}

TEST_F(LocalConfigFile, FileThatIsADirectoryGivesTheSystemError) {
  // Creates a directory under the name config.toml itself, so the path exists but cannot be read
  // as a file. On Linux, error 21 is EISDIR.
  fs::create_directories(file());
  EXPECT_EQ(read_error(), "io error: Is a directory (os error 21)");
  EXPECT_TRUE(write_local_config(app_, LocalConfig{}).has_value());
}

TEST(LocalConfig, NoConfigurationDirectoryIsConfigurationUnavailable) {
  tolvarek_test::RecordingAppHandle app("/tmp/data-only", "");
  auto r = read_local_config(app);
  // Must be an ASSERT, since std::get on the next line throws if the variant holds a record
  // instead.
  ASSERT_TRUE(std::holds_alternative<AccountError>(r));
  EXPECT_EQ(std::get<AccountError>(r), AccountError::configuration_unavailable());
  EXPECT_EQ(write_local_config(app, LocalConfig{}), AccountError::configuration_unavailable());
  EXPECT_EQ(clear_auth_token(app), "configuration unavailable");
  EXPECT_EQ(clear_refresh_token(app), "configuration unavailable");
  EXPECT_EQ(persist_oauth_session(app, "a", std::nullopt, std::nullopt), "configuration unavailable");
}

TEST(LocalConfig, EnsureParentCreatesAncestorsAndReportsABlockingFile) {
  tolvarek_test::TempDir dir;
  // A bare file name has no parent to create, which counts as success.
  EXPECT_EQ(ensure_parent("config.toml"), std::nullopt);
  EXPECT_EQ(ensure_parent(dir.path() / "a" / "b" / "file.json"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_EQ(ensure_parent(dir.path() / "a" / "b" / "file.json"), std::nullopt) << "existing directory";

  std::ofstream(dir.path() / "plain") << "x";
  // "plain" is a regular file, so no directory can be made beneath it and the call has to report
  // an I/O error.
  auto error = ensure_parent(dir.path() / "plain" / "sub" / "file.json");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), AccountError::Kind::Io);
  EXPECT_EQ(error->message().rfind("io error: ", 0), 0u);
}

TEST(LocalConfig, AccountEventIsOneInfoRecordWithTimestampAndText) {
  tolvarek_test::LogCapture logs("info");
  log_account_event("device identity reset");
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.level, tolvarek_desktop::logging::Level::Info);
  EXPECT_EQ(r.target, kAccountLogTarget);
  EXPECT_EQ(r.message, "device identity reset");
  EXPECT_EQ(r.field("message"), nullptr);  // the text is written once, as the record's message
  // The one field is the timestamp, read just below.
  EXPECT_EQ(r.fields.size(), 1u);
  const std::string ts = r.field("ts");
  // The log writes UTC as "+00:00", unlike the config file, which uses "Z".
  EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
  const auto when = tolvarek_desktop::domain::parse_rfc3339(ts);
  ASSERT_TRUE(when.has_value()) << ts;
  // Allows up to a minute between logging and checking, so a slow run does not fail while a wrong
  // clock or zone does.
  EXPECT_LT(abs(duration_cast<seconds>(system_clock::now() - *when).count()), 60);
}

}  // namespace
