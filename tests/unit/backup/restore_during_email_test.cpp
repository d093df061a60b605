// A restore asked while an e-mail job is in the middle of an SMTP exchange with a server that
// greeted and went quiet: the restore either waits for the job to stop between two e-mails and
// then swaps, or refuses and changes nothing. In no case does the restored vault hold a row the
// job wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/backup_actions.h"
#include "app/invoice_settings_access.h"
#include "app/unlock_workers.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "services/backup/tkbackup.h"
#include "services/email/email_jobs.h"
#include "services/invoice_settings/invoice_settings_file.h"
#include "support/fake_app_handle.h"
#include "support/fake_smtp.h"
#include "support/stalling_relay.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;
namespace email = services::email;
using nlohmann::json;

namespace {

// These tests take their backups themselves.
struct WithoutBackupWorker : app::UnlockWorkers {
  std::shared_ptr<backup::BackupWorker> start_backup_worker(runtime::AppHandle&, const app::BackupEngineConfig&,
                                                            const services::BackupKey&) override {
    return nullptr;
  }
};

// Polls `done` for up to a minute (the machine may be loaded).
template <typename F>
bool eventually(F&& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class RestoreDuringEmail : public ::testing::Test {
 protected:
  RestoreDuringEmail()
      : smtp_(tolvarek_test::FakeSmtp::get()),
        state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {
    fs::create_directories(home());
    app_.set_home_dir(home().string());
    app::install_unlock_workers(std::make_shared<WithoutBackupWorker>());
  }
  ~RestoreDuringEmail() override {
    // The job runs on a thread of its own that speaks to this fixture's state and handle.
    if (jobs_) (void)jobs_->registry()->wait_finished(job_id_, std::chrono::seconds(60));
    tolvarek_test::stop_vault_workers(*state_);
    app::install_unlock_workers(nullptr);
  }
  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    commands::register_startup_commands(r);
    commands::register_backup_commands(r);
    commands::register_email_commands(r);
    return r;
  }
  json ok(const char* name, json args = json::object()) {
    auto r = dispatcher_.run(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  fs::path home() const { return dir_.path() / "home"; }

  std::int64_t scalar(const std::string& sql) {
    auto db = tolvarek_test::leased_pool(*state_);
    EXPECT_TRUE(db) << "the vault is locked";
    if (!db) return -1;
    auto conn = db->connection();
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_is_null(0) ? -1 : st.column_int64(0);
  }
  void exec(const std::string& sql) {
    auto db = tolvarek_test::leased_pool(*state_);
    ASSERT_TRUE(db);
    db->connection()->exec(sql);
  }
  std::string marker() {
    auto db = tolvarek_test::leased_pool(*state_);
    if (!db) return "<locked>";
    auto conn = db->connection();
    auto st = conn->prepare("SELECT value FROM app_settings WHERE key = 'side'");
    return st.step() ? st.column_text(0) : "<none>";
  }

  // One patient with an address and one invoiced session whose PDF lies under the home folder.
  std::int64_t invoiced_patient(const std::string& name) {
    exec(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, mutuelle_sessions, created_at, updated_at) "
        "VALUES ('patient-" +
        name + "', '" + name + "', 'Test', '" + name + "@example.org', 0, 'now', 'now')");
    const std::int64_t patient = scalar("SELECT id FROM patient WHERE legacy_id = 'patient-" + name + "'");
    exec(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, tariff_amount, currency, created_at, updated_at) VALUES ('session-" +
        name + "', " + std::to_string(patient) +
        ", '2026-03-05T14h30', 45, 'in_person', 'follow_up', 'completed', 'unpaid', 'pending', 60.0, 'EUR', "
        "'then', 'then')");
    const std::int64_t id = scalar("SELECT id FROM session WHERE legacy_id = 'session-" + name + "'");
    const std::string rel = "invoices/2026/03/fact_" + std::to_string(id) + "_20260305.pdf";
    fs::create_directories((home() / rel).parent_path());
    std::ofstream(home() / rel, std::ios::binary) << "%PDF-1.4 invoice " << name << "\n";
    exec("UPDATE session SET billing_status = 'invoiced', invoice_number = 'FA-" + std::to_string(id) +
         "', invoice_file_path = '" + rel + "' WHERE id = " + std::to_string(id));
    return id;
  }

  // Side A, backed up: two invoiced sessions, nothing sent, SMTP through the relay. Then side B
  // in the live vault only. The backup is left unpacked in `work_`, ready for the restore.
  void prepare(int smtp_port) {
    ok("save_master_password", {{"password", "pw-A"}});
    ok("unlock_database", {{"password", "pw-A"}});
    sessions_ = {invoiced_patient("Ana"), invoiced_patient("Bob")};
    exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('side', 'A')");
    tolvarek_types::InvoiceSettings s;
    s.smtp_host = "127.0.0.1";
    s.smtp_port = smtp_port;
    s.smtp_security = "none";
    s.smtp_username = smtp_.user();
    s.smtp_password = smtp_.password();
    s.smtp_from_email = "Cabinet Test <cabinet@example.org>";
    auto written = services::invoice_settings::write_invoice_settings_encrypted(app_, s, current_master_key(*state_));
    ASSERT_TRUE(written) << written.error();
    std::filesystem::create_directories(dir_.path() / "exports");
    const std::string path =
        ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
    backup::unbundle_file(path, work_.path());
    exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('side', 'B')");
  }

  // What the job wrote into whichever vault is open.
  std::int64_t sent_marks() { return scalar("SELECT COUNT(*) FROM session WHERE email_status = 'sent'"); }
  std::int64_t delivery_rows() { return scalar("SELECT COUNT(*) FROM session_email_delivery_event"); }

  tolvarek_test::FakeSmtp& smtp_;
  tolvarek_test::TempDir dir_;
  tolvarek_test::TempDir work_;
  tolvarek_test::RecordingAppHandle app_{dir_.str(), dir_.str()};
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
  std::vector<std::int64_t> sessions_;
  std::string job_id_;
  std::shared_ptr<app::SessionEmailJobs> jobs_;
};

struct RestoreCase {
  const char* name;
  std::chrono::milliseconds bound;  // how long the restore waits for the vault's holders
  bool restored;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreDuringEmailCases : public RestoreDuringEmail, public ::testing::WithParamInterface<RestoreCase> {};

// The same start for both outcomes: the job is inside its first SMTP exchange, held by a server
// that greeted and says nothing more, when the restore is asked.
TEST_P(RestoreDuringEmailCases, NoRowOfTheJobReachesTheRestoredVault) {
  const RestoreCase& c = GetParam();
  ASSERT_TRUE(smtp_.ok()) << "fake SMTP server did not start";
  tolvarek_test::StallingRelay relay(smtp_.port("plain"));
  ASSERT_TRUE(relay.ok());
  prepare(relay.port());
  if (HasFatalFailure()) return;
  const std::size_t before = smtp_.count();

  auto r = dispatcher_.run("enqueue_send_invoice_email", {{"sessionIds", sessions_}, {"sendMode", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  job_id_ = r.value.get<std::string>();
  // The job is a worker of this opening's session, which the restore or the lock ends.
  jobs_ = app::email_jobs_of(*state_);
  ASSERT_TRUE(jobs_);
  ASSERT_TRUE(eventually([&] { return relay.connections() >= 1; })) << "the job never reached the server";

  std::optional<services::TextResult<tolvarek_types::BackupRestored>> restore;
  std::thread restorer([&] { restore = app::perform_locked_restore(*state_, app_, work_.path(), "pw-A", c.bound); });
  if (c.restored) {
    // The server speaks again only once the restore waits for the job.
    const bool waiting = eventually([&] {
      const auto leases = app::session_leases(*state_);
      return leases && leases->closing();
    });
    relay.release();
    restorer.join();
    ASSERT_TRUE(waiting) << "the restore never waited for the job";
  } else {
    restorer.join();
  }
  ASSERT_TRUE(restore.has_value());

  if (c.restored) {
    ASSERT_TRUE(*restore) << restore->error();
    // The job ended before the swap: its first e-mail went out and was recorded in the vault it
    // held, the second was never sent.
    EXPECT_EQ(jobs_->running(), 0u) << "the restore ended before the job's thread";
    const auto job = *jobs_->registry()->find(job_id_);
    EXPECT_EQ(job.status, "failed");
    EXPECT_EQ(job.error, std::string(email::kEmailJobInterruptedText));
    EXPECT_EQ(job.sent, 1u);
    EXPECT_EQ(smtp_.since(before, 1).size(), 1u);
    EXPECT_FALSE(state_->unlocked());
    ok("unlock_database", {{"password", "pw-A"}});
    EXPECT_EQ(marker(), "A");
    // The restored vault's session has its own registry, and still tells how the job ended.
    EXPECT_NE(app::email_jobs_of(*state_), jobs_);
    const auto polled = dispatcher_.run("get_email_send_job_status", {{"jobId", job_id_}});
    EXPECT_EQ(polled.value["status"], "failed") << polled.value.dump();
    EXPECT_EQ(polled.value["error"], email::kEmailJobInterruptedText);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 2);
    EXPECT_EQ(sent_marks(), 0) << "a sent mark reached the restored vault";
    EXPECT_EQ(delivery_rows(), 0) << "a delivery row reached the restored vault";
  } else {
    ASSERT_FALSE(*restore);
    EXPECT_EQ(restore->error(), app::kRestoreBusyText);
    EXPECT_TRUE(state_->unlocked()) << "the vault stays open";
    EXPECT_EQ(marker(), "B");
    // The job goes on in the vault it held, which is still the live one; a lock then stops it
    // during its pause.
    relay.release();
    ASSERT_TRUE(eventually([&] {
      const auto status = jobs_->registry()->find(job_id_);
      return status && status->sent == 1;
    }));
    EXPECT_EQ(app::lock_database(*state_), std::nullopt);
    EXPECT_EQ(jobs_->running(), 0u) << "the lock ended before the job's thread";
    EXPECT_EQ(jobs_->registry()->find(job_id_)->status, "failed");
    ok("unlock_database", {{"password", "pw-A"}});
    EXPECT_EQ(marker(), "B");
    EXPECT_EQ(sent_marks(), 1);
    EXPECT_EQ(delivery_rows(), 1);
  }
}

// A lock asked while the job is inside its first SMTP exchange waits for it; the e-mail that went
// out is marked sent in the vault, through the lease the job held (the waiting lock refuses new
// leases), so that no later send mails it again.
TEST_F(RestoreDuringEmail, ALockAskedMidSendKeepsTheSentMarkOfTheEmailThatWentOut) {
  ASSERT_TRUE(smtp_.ok()) << "fake SMTP server did not start";
  tolvarek_test::StallingRelay relay(smtp_.port("plain"));
  ASSERT_TRUE(relay.ok());
  prepare(relay.port());
  if (HasFatalFailure()) return;
  const std::size_t before = smtp_.count();
  auto r = dispatcher_.run("enqueue_send_invoice_email", {{"sessionIds", sessions_}, {"sendMode", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  job_id_ = r.value.get<std::string>();
  jobs_ = app::email_jobs_of(*state_);
  ASSERT_TRUE(eventually([&] { return relay.connections() >= 1; })) << "the job never reached the server";

  std::optional<std::string> locked = std::string("not answered");
  std::thread locker([&] { locked = app::lock_database(*state_, std::chrono::seconds(60)); });
  const bool waiting = eventually([&] {
    const auto leases = app::session_leases(*state_);
    return leases && leases->closing();
  });
  relay.release();
  locker.join();
  ASSERT_TRUE(waiting) << "the lock never waited for the job";
  EXPECT_EQ(locked, std::nullopt);
  const auto job = *jobs_->registry()->find(job_id_);
  EXPECT_EQ(job.sent, 1u);
  EXPECT_EQ(job.error, std::string(email::kEmailJobInterruptedText));
  EXPECT_EQ(smtp_.since(before, 1).size(), 1u);
  ok("unlock_database", {{"password", "pw-A"}});
  EXPECT_EQ(sent_marks(), 1) << "the e-mail that went out is not marked sent";
  EXPECT_EQ(delivery_rows(), 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RestoreDuringEmailCases,
                         ::testing::Values(RestoreCase{"WaitsForTheJobThenRestores", std::chrono::seconds(60), true},
                                           RestoreCase{"RefusesAndSwapsNothing", std::chrono::milliseconds(300),
                                                       false}),
                         [](const ::testing::TestParamInfo<RestoreCase>& tp) { return std::string(tp.param.name); });

}  // namespace
