// The remote backup client, the push, the remote and first-run restores against a fake of the
// backup service over TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/backup_actions.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/key_files/mkw_file.h"
#include "database/master_key.h"
#include "fake_backup_service.h"
#include "logging/log.h"
#include "services/account/local_config.h"
#include "services/auth_http/url.h"
#include "services/backup/backup_error.h"
#include "services/backup/enrollment.h"
#include "services/backup/recovery_client.h"
#include "services/backup/remote_client.h"
#include "services/vault/keys/backup_key.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"
#include "types/json_writer.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;
using backup_test::FakeBackupService;
using nlohmann::json;

namespace {

// The marker returned when nothing is thrown matches none of the expected texts, so a missing
// failure shows up as a readable mismatch.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

// A file that can't be opened reads as an empty string, so a missing file fails a comparison with
// real content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets the variable for the object's lifetime and then removes it; a value set before is not put
// back. The name is kept as a bare pointer, so it must outlive the object, as a literal does.
struct EnvVar {
  EnvVar(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvVar() { ::unsetenv(name_); }
  const char* name_;
};

TEST(RemoteBackupAddresses, ServiceUrlAndPercentEncoding) {
  {
    EnvVar env("BACKUP_SERVICE_URL", "https://b.example/x//");
    // The variable is taken as it stands, trailing slashes included, whereas the address derived
    // below loses them.
    EXPECT_EQ(backup::backup_service_url("https://api.example.com"), "https://b.example/x//");
  }
  ::unsetenv("BACKUP_SERVICE_URL");
  // The leading `api` label becomes `backup`, and the scheme, port and path are kept. The next two
  // inputs, a host without that label and an address without a scheme, fall back to the default
  // address.
  EXPECT_EQ(backup::backup_service_url("https://api.example.com:8443/v1//"), "https://backup.example.com:8443/v1");
  EXPECT_EQ(backup::backup_service_url("https://www.example.com"), "https://backup.tolvarek.app");
  EXPECT_EQ(backup::backup_service_url("api.example.com"), "https://backup.tolvarek.app");
  // Letters, digits and `-._~` stay as they are; other bytes are encoded one by one, so the two
  // UTF-8 bytes of `é` give `%C3%A9`.
  EXPECT_EQ(services::encode_path_segment("aZ09-._~+/= é"), "aZ09-._~%2B%2F%3D%20%C3%A9");
  EXPECT_EQ(backup::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(backup::status_text(599), "599 <unknown status code>");
}

// A signed-in application state whose backup service is the fake.
class RemoteBackup : public ::testing::Test {
 protected:
  RemoteBackup()
      : home_(*app::user_home_dir()), env_("BACKUP_SERVICE_URL", service_.url("/svc") + "/"), fake_(service_, "/svc") {
    services::LocalConfig c;
    c.config_schema_version = services::kCurrentConfigSchemaVersion;
    c.auth_token = "access-1";
    c.refresh_token = "refresh-1";
    // The expiry lies an hour ahead, so the token stays current for the length of a test.
    c.access_expires_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                          std::chrono::hours(1);
    EXPECT_FALSE(services::write_local_config(app_, c).has_value());
    state_ = tolvarek_test::make_test_app_state(dir_.str(), &app_, "https://127.0.0.1:9/portal", service_.base());
    // This folder lies under the user's home folder and not in `dir_`, so it is cleared by hand
    // before and after each test to keep one test's files out of the next.
    fs::remove_all(home_ / "invoices");
  }
  ~RemoteBackup() override { fs::remove_all(home_ / "invoices"); }

  // An open vault with its wrapped key and signing keys, as after an unlock.
  void open_vault(const std::string& password = "pw-remote") {
    db_ = tolvarek_test::unlock_migrated_test_state(*state_);
    db::MasterKey key = db_->master_key();
    // The key is wrapped under the password here; the restore tests give that password again to
    // open the pushed copy.
    db::save_master_key(state_->db_path, key, password);
    auto db_key = services::derive_db_key(key.bytes());
    // Signing needs these keys: without this step the client has nothing to sign its calls with.
    state_->crypto_transport->initialize(db_key.view());
    auto conn = db_->connection();
    // The marker row tells a restored database from the local one: tests change it after a push
    // and look at which value comes back.
    conn->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('side', 'pushed')");
  }
  // Reads through the state's own pool and not through `db_`, which the restore tests have already
  // let go of.
  std::string side() {
    auto db = tolvarek_test::leased_pool(*state_);
    auto conn = db->connection();
    auto stmt = conn->prepare("SELECT value FROM app_settings WHERE key = 'side'");
    return stmt.step() ? stmt.column_text(0) : "<none>";
  }
  // 1.5 seconds per limit, deliberately below the 2.5-second stall used later, so that a stalled
  // download runs into it.
  backup::RemoteTimeouts quick() { return {std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)}; }
  // A push that must succeed: the new snapshot's id.
  std::string push() {
    // A failed push is recorded without ending the test, and the caller then gets an empty id.
    auto pushed = app::push_remote_backup(*state_, app_, quick());
    EXPECT_TRUE(pushed) << pushed.error();
    return pushed ? pushed.value().snapshot_id : std::string();
  }
  // Shares the state's crypto transport, so wiping the keys there also stops this client from
  // signing.
  backup::RemoteBackupClient client() {
    return backup::RemoteBackupClient(service_.url("/svc"), state_->crypto_transport, nullptr, quick());
  }

  // The order of these members matters. `app_` builds its paths from `dir_`, while `env_` and
  // `fake_` need `service_`; on the way out the order reverses, so the database and the state go
  // before the service and the temporary folder.
  tolvarek_test::TempDir dir_;
  fs::path home_;
  tolvarek_test::RecordingAppHandle app_{(dir_.path() / "data").string(), (dir_.path() / "config").string()};
  tolvarek_test::LoopbackService service_;
  EnvVar env_;
  FakeBackupService fake_;
  std::shared_ptr<AppState> state_;
  std::optional<db::Database> db_;
};

TEST_F(RemoteBackup, PushUploadsASignedSnapshotAndKeepsTheFiveNewest) {
  open_vault();
  // Six old snapshots dated 2020-01-01 to 2020-01-06 plus the pushed one make seven; keeping five
  // leaves old-2 to old-5 and the new one.
  for (int i = 0; i < 6; ++i) fake_.add_snapshot("old-" + std::to_string(i), "2020-01-0" + std::to_string(i + 1), "x");
  const std::string id = push();
  auto snaps = fake_.snapshots();
  ASSERT_EQ(snaps.size(), 5u);
  // The fake keeps order of arrival, so the pushed snapshot is the last.
  EXPECT_EQ(snaps.back().id, id);
  EXPECT_TRUE(snaps.back().completed);
  EXPECT_EQ(fake_.bad_signatures(), 0);
  EXPECT_EQ(fake_.registrations(), 1);
  // The two oldest went; the listing is what the page receives.
  for (const auto& s : snaps) EXPECT_NE(s.id, "old-0");
  auto listed = backup::list_remote_backups(*state_->auth_http, state_->crypto_transport, quick()).value();
  ASSERT_EQ(listed.size(), 5u);
  // Fifteen characters cover the opening brace, the quoted name and the colon, which pins
  // snapshot_id as the first field.
  EXPECT_EQ(tolvarek_types::to_json(listed.back()).dump().substr(0, 15), "{\"snapshot_id\":");
  // The Base64 of nonce and signature travel percent-encoded in query strings.
  for (const auto& target : fake_.sent_targets()) {
    const auto query = target.find('?');
    if (query == std::string::npos) continue;
    std::string rest = target.substr(query + 1);
    for (std::size_t start = 0; start < rest.size();) {
      std::size_t end = rest.find('&', start);
      // The last pair has no `&` after it; ending it at the string's end puts `start` past the
      // size and stops the loop.
      if (end == std::string::npos) end = rest.size();
      const std::string pair = rest.substr(start, end - start);
      // Splits at the first `=` only, so raw Base64 padding stays in the value: `signature=ab==`
      // gives `ab==`, which the next check catches.
      const std::string value = pair.substr(pair.find('=') + 1);
      EXPECT_EQ(value.find_first_of("+/="), std::string::npos) << pair;
      start = end + 1;
    }
  }
}

// The exact reply texts of the remote commands, field order included.
TEST_F(RemoteBackup, WireGoldenOfTheRemoteCommands) {
  open_vault();
  commands::CommandRegistry registry;
  commands::register_backup_commands(registry);
  // The registry is moved into the dispatcher, so the commands have to be registered before this
  // point.
  commands::Dispatcher dispatcher(
      std::move(registry), [this] { return state_; }, app_);
  const auto wire = [&](const char* name) {
    auto r = dispatcher.run(name, nlohmann::json::object());
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return tolvarek_types::json::compact_text(r.value);
  };
  const std::string pushed = wire("create_remote_backup");
  ASSERT_EQ(fake_.snapshots().size(), 1u);
  // The service makes up the id, so the expected text is built from what the fake stored.
  const auto mine = fake_.snapshots().back();
  EXPECT_EQ(pushed, R"({"snapshot_id":")" + mine.id + R"("})");
  // A blob with a known size and digest allows the whole entry to be compared. The pushed
  // container's size and digest are not known in advance, so only the start of its entry is
  // checked.
  fake_.add_snapshot("snap-1", "2026-03-01T10:00:00Z", "abc");
  const auto listed = wire("list_remote_backups");
  EXPECT_TRUE(listed.starts_with(R"([{"snapshot_id":")" + mine.id + R"(","size_bytes":)")) << listed;
  EXPECT_TRUE(listed.ends_with(
      R"(},{"snapshot_id":"snap-1","size_bytes":3,"sha256":")"
      R"(ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","created_at":"2026-03-01T10:00:00Z"}])"))
      << listed;
}

TEST_F(RemoteBackup, AnUnknownDeviceKeyIsRegisteredOnceMoreAndTheInitRetried) {
  open_vault();
  // The push registers its key, the init finds it forgotten, and a second registration lets the
  // retried init through. That makes two registrations but one snapshot, since the refused init
  // returns before creating a record.
  fake_.forget_key_at_next_init();
  EXPECT_FALSE(push().empty());
  EXPECT_EQ(fake_.registrations(), 2);
  EXPECT_EQ(fake_.snapshots().size(), 1u);
  // A refused re-registration ends the push with its own text.
  fake_.forget_key_at_next_init();
  // The 200 is used up by the push's own registration and the 409 meets the one that follows
  // KEY_NOT_FOUND.
  fake_.fail_next("register", {200, 409});
  // `rfind` with position 0 tests for a prefix, leaving open the part after `sur `.
  EXPECT_EQ(app::push_remote_backup(*state_, app_, quick()).error().rfind("register failed: HTTP 409 sur ", 0), 0u);
}

TEST_F(RemoteBackup, RetriesServerErrorsOnlyAndSignsNothingWhileLocked) {
  open_vault();
  // The bare client does not register a key as a push does, so signed calls would be refused
  // without this.
  backup::register_device_key(*state_->auth_http, service_.url("/svc"),
                              *state_->crypto_transport->verifying_key_bytes());
  auto c = client();
  fake_.fail_next("list", {503, 503, 503});
  const auto started = std::chrono::steady_clock::now();
  // Three queued statuses are used up by three attempts, which leaves the queue empty for the next
  // call.
  EXPECT_EQ(failure_of([&] { c.list("sub-1"); }), "max retries exceeded: HTTP 503 Service Unavailable");
  // The attempts must be spaced out: at least 600 ms pass in total before the client gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  fake_.fail_next("list", {503});
  EXPECT_NO_THROW(c.list("sub-1"));
  // Only one 429 is queued, so a retry would succeed and report no failure; the text proves there
  // was none.
  fake_.fail_next("list", {429});
  EXPECT_EQ(failure_of([&] { c.list("sub-1"); }), "HTTP 429 Too Many Requests");
  // Only the transfer draws on "get", so the signed call for the address still succeeds and the
  // three statuses wait for the download.
  fake_.fail_next("get", {503, 503, 503});
  fake_.add_snapshot("s", "2030", "blob");
  const std::string url = c.download_url("sub-1", "s");
  const fs::path file = dir_.path() / "download.tkbackup";
  EXPECT_EQ(failure_of([&] { c.get_blob_file(url, file); }),
            "get_blob max retries exceeded: HTTP 503 Service Unavailable");
  EXPECT_FALSE(fs::exists(file));
  // A pre-signed address works once.
  const std::string again = c.download_url("sub-1", "s");
  c.get_blob_file(again, file);
  EXPECT_EQ(slurp(file), "blob");
  EXPECT_EQ(failure_of([&] { c.get_blob_file(again, file); }), "get_blob failed: HTTP 403 Forbidden");
  EXPECT_FALSE(fs::exists(file));
  // Nothing is expected to answer on this port. Failed connections are retried like server errors,
  // and the last cause ends the text.
  EXPECT_EQ(failure_of([&] {
              c.put_blob("https://127.0.0.1:1/nothing", {1, 2});
            }),
            "put_blob max retries exceeded: put_blob: transport error");
  // A stalled transfer ends at the client's time limit.
  fake_.stall_downloads(std::chrono::milliseconds(2500));
  const std::string stalled = c.download_url("sub-1", "s");
  // The first attempt ends at the time limit; the retry finds the one-time address used up.
  EXPECT_EQ(failure_of([&] { c.get_blob_file(stalled, file); }), "get_blob failed: HTTP 403 Forbidden");
  EXPECT_FALSE(fs::exists(file));
  fake_.stall_downloads(std::chrono::milliseconds(0));

  // From here on signing must fail. The request count taken next and compared at the end shows
  // that the refusal comes before anything is sent.
  state_->crypto_transport->zeroize_keys();
  const auto before = service_.requests().size();
  EXPECT_EQ(failure_of([&] { c.list("sub-1"); }), "sign: signing key not available");
  EXPECT_EQ(service_.requests().size(), before);
}

// A container many times the transfer's buffer lands in the file byte for byte; a download that
// fails or is cut off leaves no file behind, not even the one that was there before.
TEST_F(RemoteBackup, DownloadsAreWrittenToTheFileAndNoFailureLeavesOne) {
  open_vault();
  backup::register_device_key(*state_->auth_http, service_.url("/svc"),
                              *state_->crypto_transport->verifying_key_bytes());
  auto c = client();
  std::string blob(std::size_t{3} << 20, '\0');
  // Takes bits 13 to 20 of the product, so bytes 64 KiB apart differ and a piece dropped, repeated
  // or written out of order would show in the 3 MiB comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 2654435761u) >> 13);
  fake_.add_snapshot("big", "2030", blob);
  const fs::path file = dir_.path() / "download.tkbackup";

  c.get_blob_file(c.download_url("sub-1", "big"), file);
  // Comparing inside EXPECT_TRUE reports the size on a mismatch instead of printing megabytes of
  // content.
  EXPECT_TRUE(slurp(file) == blob) << fs::file_size(file) << " bytes written";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const struct {
    const char* what;
    FakeBackupService::Damage damage;
    std::vector<int> statuses;  // the download's next answers
    std::string text;
  } failures[] = {
      // The first attempt is cut off; its retry finds the one-time address used up.
      {"cut off halfway", FakeBackupService::Damage::CutOff, {}, "get_blob failed: HTTP 403 Forbidden"},
      {"refused", FakeBackupService::Damage::None, {404}, "get_blob failed: HTTP 404 Not Found"},
      {"server errors",
       FakeBackupService::Damage::None,
       {500, 502, 503},
       "get_blob max retries exceeded: HTTP 503 Service Unavailable"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    { std::ofstream(file, std::ios::binary) << "an earlier download"; }
    fake_.damage_downloads(f.damage);
    // An empty list queues nothing, so the cut-off case meets only the damage. With 500, 502 and
    // 503 the final text names the last status.
    fake_.fail_next("get", f.statuses);
    const std::string url = c.download_url("sub-1", "big");
    EXPECT_EQ(failure_of([&] { c.get_blob_file(url, file); }), f.text);
    EXPECT_FALSE(fs::exists(file));
    // The damage would otherwise carry over into the next case, unlike the statuses, which are
    // used up.
    fake_.damage_downloads(FakeBackupService::Damage::None);
  }
  EXPECT_EQ(failure_of([&] { c.get_blob_file("https://127.0.0.1:1/nothing", file); }),
            "get_blob max retries exceeded: get_blob: transport error");
  EXPECT_FALSE(fs::exists(file));

  // The recovery download is the same transfer under its own name.
  const backup::RecoveryClient recovery(service_.url("/svc"));
  recovery.get_blob_file(c.download_url("sub-1", "big"), file);
  EXPECT_TRUE(slurp(file) == blob);
  // A single 404 is enough: were it retried, the next answer would be the blob and nothing would
  // fail.
  fake_.fail_next("get", {404});
  const std::string refused = c.download_url("sub-1", "big");
  EXPECT_EQ(failure_of([&] { recovery.get_blob_file(refused, file); }), "recovery get_blob failed: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(file));
  fake_.fail_next("get", {500, 502, 503});
  const std::string failing = c.download_url("sub-1", "big");
  EXPECT_EQ(failure_of([&] { recovery.get_blob_file(failing, file); }),
            "recovery get_blob max retries exceeded: HTTP 503 Service Unavailable");
  EXPECT_EQ(failure_of([&] { recovery.get_blob_file("https://127.0.0.1:1/nothing", file); }),
            "recovery get_blob max retries exceeded: recovery get_blob: transport error");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RemoteBackup, RemoteRestoreChecksTheDigestAndRestores) {
  open_vault("pw-remote");
  const std::string id = push();
  {
    auto conn = db_->connection();
    // Changed after the push, so `later` marks the local database and `pushed` the snapshot.
    conn->exec("UPDATE app_settings SET value = 'later' WHERE key = 'side'");
  }
  // Lets go of the test's own database handle before the restores work on the file.
  db_.reset();
  // A shortened or altered body arrives as a complete reply and is caught by the digest, while a
  // cut connection fails in the transfer: the retry finds the address spent.
  const struct {
    FakeBackupService::Damage damage;
    std::string text_start;
  } damages[] = {
      {FakeBackupService::Damage::Truncate, "intégrité sha256 invalide (attendu "},
      {FakeBackupService::Damage::Flip, "intégrité sha256 invalide (attendu "},
      {FakeBackupService::Damage::CutOff, "get_blob failed: HTTP 403 Forbidden"},
  };
  for (const auto& d : damages) {
    fake_.damage_downloads(d.damage);
    auto r = app::restore_remote_backup(*state_, app_, id, "pw-remote", quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(d.text_start, 0), 0u) << r.error();
    EXPECT_TRUE(state_->unlocked());  // untouched, still open
  }
  fake_.damage_downloads(FakeBackupService::Damage::None);
  auto missing = app::restore_remote_backup(*state_, app_, "nope", "pw-remote", quick());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "snapshot_id introuvable: nope");
  auto wrong = app::restore_remote_backup(*state_, app_, id, "bad", quick());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "mot de passe incorrect");
  // Found before the vault closes: nothing changed, and the signed calls of a second try still work.
  ASSERT_TRUE(state_->unlocked());
  EXPECT_EQ(side(), "later");
  auto ok = app::restore_remote_backup(*state_, app_, id, "pw-remote", quick());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(tolvarek_types::to_json_text(ok.value()), "{\"restored\":true}");
  // The restored file is opened afresh with the password it was pushed under, and the marker must
  // be back to its value at the push.
  tolvarek_desktop::app::open_session(*state_, db::Database::from_password(state_->db_path, "pw-remote"));
  EXPECT_EQ(side(), "pushed");
}

TEST_F(RemoteBackup, FirstRunRestoreUsesTheRecoveryEndpointsOnAFreshInstallation) {
  open_vault("pw-remote");
  const std::string id = push();
  // The vault still exists at this point, which alone must be enough to refuse a first-run
  // restore.
  auto refused = app::restore_from_cloud_onboarding(*state_, app_, id, "pw-remote");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "restauration d'accueil possible au premier lancement uniquement");

  // A new device: no vault at all.
  state_->lock();
  db_.reset();
  // The empty suffix is the database itself and the others are the files beside it. The state is
  // locked and the handle dropped first, so nothing here still has them open.
  for (const char* s : {"", ".mkw", "-wal", "-shm", ".bkm"}) fs::remove(state_->db_path + s);
  auto listed = backup::list_recoverable_backups(*state_->auth_http).value();
  ASSERT_EQ(listed.size(), 1u);
  // The recovery route shares this queue name with the signed one. The 404 is spent on the first
  // try, so the same call then succeeds.
  fake_.fail_next("download_url", {404});
  auto gone = app::restore_from_cloud_onboarding(*state_, app_, id, "pw-remote");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "sauvegarde introuvable");
  auto ok = app::restore_from_cloud_onboarding(*state_, app_, id, "pw-remote");
  ASSERT_TRUE(ok) << ok.error();
  tolvarek_desktop::app::open_session(*state_, db::Database::from_password(state_->db_path, "pw-remote"));
  EXPECT_EQ(side(), "pushed");
  // The queued 429 comes back to the caller as a network error that carries the bare status
  // number.
  fake_.fail_next("recovery_list", {429});
  EXPECT_EQ(backup::list_recoverable_backups(*state_->auth_http).error(), "recovery list: erreur réseau: 429");
}

}  // namespace
