// The backup worker over a real vault: catch-up at start, manual triggers, retention of seven,
// deferral while locked, and the status events it emits.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/backup_actions.h"
#include "database/key_files/mkw_file.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_settings_store.h"
#include "services/backup/local_backup_registry.h"
#include "services/backup/tkbackup.h"
#include "services/backup/worker.h"
#include "support/byte_files.h"
#include "support/fake_app_handle.h"
#include "support/full_disk.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;

namespace {

class BackupWorkerTest : public ::testing::Test {
 protected:
  BackupWorkerTest() : state_(tolvarek_test::make_test_app_state(dir_.str())) {
    db_ = tolvarek_test::unlock_migrated_test_state(*state_);
    db::MasterKey key = db_->master_key();
    db::save_master_key(state_->db_path, key, "pw");
  }
  ~BackupWorkerTest() override {
    if (worker_) {
      worker_->shutdown();
      EXPECT_TRUE(worker_->wait_stopped(std::chrono::seconds(30)));
    }
  }
  backup::BackupWorkerDeps deps() {
    backup::BackupWorkerDeps d;
    d.sources = app::backup_sources(*state_, app_).value();
    d.catch_up_delay = std::chrono::milliseconds(50);
    d.first_tick = std::chrono::milliseconds(100);
    d.period = std::chrono::milliseconds(100);
    return d;
  }
  void start(backup::BackupWorkerDeps d) {
    db::MasterKey key = db_->master_key();
    auto engine = std::make_shared<backup::SharedEngine>(backup::bkm_path_for_db(state_->db_path),
                                                         services::derive_backup_key(key.bytes()));
    worker_ = backup::BackupWorker::start(app_, engine, std::move(d));
  }
  // The states of the status events so far.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : app_.emitted())
      if (e.event == "backup://status") out.push_back(e.payload["state"]);
    return out;
  }
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::int64_t managed() {
    auto conn = db_->connection();
    return backup::count_managed(*conn);
  }
  fs::path backups_dir() const { return fs::path(state_->db_path).parent_path() / "backups"; }

  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_{dir_.str(), dir_.str()};
  std::shared_ptr<AppState> state_;
  std::optional<db::Database> db_;
  std::shared_ptr<backup::BackupWorker> worker_;
};

TEST_F(BackupWorkerTest, CatchesUpAtStartThenRecordsAndKeepsTheScheduleDue) {
  start(deps());
  ASSERT_TRUE(wait_for([&] { return states().size() >= 3; }));
  const auto seen = states();
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"idle", "running", "idle"}));
  EXPECT_EQ(managed(), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(backups_dir()), fs::directory_iterator()), 1);
  db::MasterKey key = db_->master_key();
  auto settings = backup::load_manifest_for_state(key.bytes(), state_->db_path);
  ASSERT_TRUE(settings.last_backup_at);
  EXPECT_EQ(settings.last_backup_type, "full");
  // Not due again for a day: ticks take nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(managed(), 1);
}

TEST_F(BackupWorkerTest, ManualTriggersKeepTheSevenNewestAndLockedCyclesDefer) {
  {
    auto conn = db_->connection();
    backup::insert_record(*conn, {"p1", "portable", 1, 1, "00", "/elsewhere/p1.tkbackup", "manual", "1", 36});
  }
  auto d = deps();
  d.first_tick = std::chrono::hours(1);
  // Names carry the second: each backup is stamped one second after the one before, so the newest
  // are well defined.
  d.now = [next = std::make_shared<std::atomic<std::uint64_t>>(backup::unix_now())] { return next->fetch_add(1); };
  start(d);
  // The start's catch-up cycle, to its end: its record is written before its last event.
  ASSERT_TRUE(wait_for([&] { return states().size() >= 3; }));
  ASSERT_EQ(states(), (std::vector<std::string>{"idle", "running", "idle"}));
  EXPECT_EQ(managed(), 1);
  for (int i = 0; i < 8; ++i) {
    const auto before = states().size();
    worker_->send(backup::BackupCommand::ManualTrigger);
    ASSERT_TRUE(wait_for([&] { return states().size() >= before + 2; }));
  }
  EXPECT_EQ(managed(), 7);
  EXPECT_EQ(std::distance(fs::directory_iterator(backups_dir()), fs::directory_iterator()), 7);
  auto conn = db_->connection();
  EXPECT_TRUE(backup::get_record(*conn, "p1"));

  // The vault locks: the next cycle is a deferral, not an error.
  state_->lock();
  const auto before = states().size();
  worker_->send(backup::BackupCommand::ManualTrigger);
  // Locked: the engine still reads its store, so the events go on.
  ASSERT_TRUE(wait_for([&] { return states().size() >= before + 2; }));
  EXPECT_EQ(states()[before], "running");
  EXPECT_EQ(states()[before + 1], "idle");
}

TEST_F(BackupWorkerTest, AFailedCycleReportsItsTextAsAnErrorStatus) {
  auto d = deps();
  d.first_tick = std::chrono::hours(1);
  fs::remove(fs::path(state_->db_path + ".mkw"));
  start(d);
  ASSERT_TRUE(wait_for([&] { return states().size() >= 3; }));
  auto events = app_.emitted();
  EXPECT_EQ(events[2].payload["state"], "error");
  EXPECT_EQ(events[2].payload["last_error"], "missing .mkw sidecar");
  EXPECT_EQ(managed(), 0);
}

// A managed backup that meets a full disk leaves nothing in the folder, says so in French in the
// status the tab polls (not only in the event), and the next success clears it.
TEST_F(BackupWorkerTest, AFullDiskIsCarriedInTheStatusUntilTheNextSuccess) {
  auto d = deps();
  d.first_tick = std::chrono::hours(1);
  d.now = [next = std::make_shared<std::atomic<std::uint64_t>>(backup::unix_now())] { return next->fetch_add(1); };
  start(d);
  ASSERT_TRUE(wait_for([&] { return states().size() >= 3; }));
  ASSERT_EQ(managed(), 1);
  const auto files_before = std::distance(fs::directory_iterator(backups_dir()), fs::directory_iterator());
  const std::string full_text = "Espace disque insuffisant : sauvegarde non écrite";
  {
    tolvarek_test::FileSizeLimit full(1);
    ASSERT_TRUE(full.active());
    const auto before = states().size();
    worker_->send(backup::BackupCommand::ManualTrigger);
    ASSERT_TRUE(wait_for([&] { return states().size() >= before + 2; }));
  }
  auto events = app_.emitted();
  EXPECT_EQ(events.back().payload["state"], "error");
  EXPECT_EQ(events.back().payload["last_error"], full_text);
  auto status = backup::get_backup_status(*db_, state_->db_path);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status.value().state, backup::BackupState::Error);
  EXPECT_EQ(status.value().last_error, full_text);
  EXPECT_EQ(managed(), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(backups_dir()), fs::directory_iterator()), files_before);
  // Another vault's status is not this one's.
  EXPECT_FALSE(backup::managed_backup_failure(state_->db_path + "-other"));

  const auto before = states().size();
  worker_->send(backup::BackupCommand::ManualTrigger);
  ASSERT_TRUE(wait_for([&] { return states().size() >= before + 2; }));
  EXPECT_EQ(states().back(), "idle");
  status = backup::get_backup_status(*db_, state_->db_path);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status.value().state, backup::BackupState::Idle);
  EXPECT_EQ(status.value().last_error, std::nullopt);
  EXPECT_EQ(managed(), 2);
}

// A start after a killed backup: its temporary file goes, a complete backup the registry lost is
// listed (with its real size and digest), and files that are not ours stay.
TEST_F(BackupWorkerTest, StartRemovesTemporariesAndListsACompleteUnlistedBackup) {
  fs::create_directories(backups_dir());
  const std::uint64_t at = 1700000000;
  auto written = backup::write_full_tkbackup(app::backup_sources(*state_, app_).value(), backups_dir(), at);
  const std::string stale =
      (backups_dir() / ("1700000100_" + std::string(36, 'a') + "_tolvarek.tkbackup.tmp")).string();
  tolvarek_test::write_bytes(stale, std::vector<unsigned char>(100, 1));
  const fs::path foreign[] = {backups_dir() / "notes.tmp", backups_dir() / "mine.tkbackup",
                              backups_dir() / ("1_" + std::string(35, 'b') + "_tolvarek.tkbackup")};
  for (const auto& f : foreign) tolvarek_test::write_bytes(f, std::vector<unsigned char>(10, 2));
  ASSERT_EQ(managed(), 0);

  auto d = deps();
  d.first_tick = std::chrono::hours(1);
  start(d);
  ASSERT_TRUE(wait_for([&] { return !states().empty(); }));
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& f : foreign) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(written.path));
  auto conn = db_->connection();
  const auto records = backup::list_records(*conn);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, "managed");
  EXPECT_EQ(records[0].location, written.path.string());
  EXPECT_EQ(records[0].created_at, static_cast<std::int64_t>(at));
  EXPECT_EQ(records[0].size_bytes, static_cast<std::int64_t>(written.size));
  EXPECT_EQ(records[0].sha256, written.sha256);
  // Listed once: a second start finds nothing to do, and the catch-up saw a backup already there.
  EXPECT_EQ(backup::tidy_managed_folder(deps()).backups_listed, 0u);
  EXPECT_EQ(managed(), 1);
}

TEST(BackupRecords, PruneKeepsTheNewestManagedRowsOnly) {
  tolvarek_test::TempDir dir;
  auto db = tolvarek_test::open_test_database((dir.path() / "v.db3").string());
  db.run_migrations();
  auto conn = db.connection();
  for (int i = 1; i <= 8; ++i)
    backup::insert_record(
        *conn, {"m" + std::to_string(i), "managed", i * 10, 1, "00", "/b/m" + std::to_string(i), "scheduled", "1", 36});
  backup::insert_record(*conn, {"p1", "portable", 1, 1, "00", "/b/p1", "manual", "1", 36});
  backup::insert_record(*conn, {"p2", "portable", 2, 1, "00", "/b/p2", "manual", "1", 36});
  EXPECT_THROW(backup::insert_record(*conn, {"p2", "portable", 3, 1, "00", "/x", "manual", "1", 36}), db::SqlError);
  EXPECT_EQ(backup::prune_managed(*conn, 7), (std::vector<std::string>{"/b/m1"}));
  EXPECT_TRUE(backup::prune_managed(*conn, 7).empty());
  EXPECT_EQ(backup::count_managed(*conn), 7);
  auto list = backup::list_records(*conn);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list.front().id, "m8");
  EXPECT_EQ(backup::get_record(*conn, "p2")->location, "/b/p2");
  EXPECT_FALSE(backup::get_record(*conn, "absent"));
  // A value of another type makes the read fail as a whole.
  conn->exec("INSERT INTO backup_records VALUES ('n','managed',5,1,X'00','/x','scheduled','1',36)");
  EXPECT_THROW(backup::list_records(*conn), db::SqlError);
}

}  // namespace
