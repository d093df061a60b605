// The order in which unlock brings the subsystems up, and what happens when one fails.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/unlock_workers.h"
#include "app/vault_session.h"
#include "logging/log_test_support.h"
#include "services/search/ai/model_provider.h"
#include "vault_fixture.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace vault = services::vault;

namespace {

struct FakeWorker : services::BackgroundWorker {
  explicit FakeWorker(std::string n) : name(std::move(n)) {}
  void shutdown() override { stopped = true; }
  std::string name;
  std::atomic<bool> stopped{false};
};

class RecordingWorkers : public app::UnlockWorkers {
 public:
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<FakeWorker>> started;
  std::string fail_at;  // a call name that throws
  app::BackupEngineConfig backup_config;
  bool saw_open_vault_everywhere = true;

  std::shared_ptr<services::SearchIndex> open_search_index(const db::Database& db, const std::string&) override {
    record("open_search_index", db);
    return nullptr;
  }
  void build_vector_index(services::VectorIndex&, const db::Database& db) override { record("build_vector_index", db); }
  Worker start_embedding_worker(const db::Database& db, services::VectorIndex&, runtime::AppHandle&, const std::string&,
                                const std::string& models) override {
    record("start_embedding_worker", db);
    models_dir = models;
    return make("embedding");
  }
  void enqueue_embedding_rebuild(const Worker&) override {
    calls.push_back("enqueue_embedding_rebuild");
    throw std::runtime_error("queue closed");  // only a warning
  }
  Worker start_search_index_worker(const db::Database& db, const std::shared_ptr<services::SearchIndex>&) override {
    record("start_search_index_worker", db);
    return make("search");
  }
  void enqueue_search_rebuild(const Worker&) override { calls.push_back("enqueue_search_rebuild"); }
  Worker start_backup_worker(runtime::AppHandle&, const app::BackupEngineConfig& config,
                             const services::BackupKey& key) override {
    calls.push_back("start_backup_worker");
    maybe_fail("start_backup_worker");
    backup_config = config;
    backup_key_size = key.bytes().size();
    return make("backup");
  }
  Worker start_calendar_worker(const db::Database& db, const services::AccountService&, runtime::AppHandle&,
                               const std::shared_ptr<services::AuthedHttpClient>&) override {
    record("start_calendar_worker", db);
    return make("calendar");
  }

  std::string models_dir;
  std::size_t backup_key_size = 0;

 private:
  void record(const std::string& name, const db::Database& db) {
    calls.push_back(name);
    db.connection();  // the handle given is usable
    maybe_fail(name);
  }
  void maybe_fail(const std::string& name) {
    if (name == fail_at) throw std::runtime_error("io error: " + name + " broke");
  }
  Worker make(const std::string& name) {
    auto w = std::make_shared<FakeWorker>(name);
    started.push_back(w);
    return w;
  }
};

class UnlockWorkersTest : public vault_test::VaultCommands {
 protected:
  std::optional<std::string> unlock(app::UnlockWorkers& w, const std::string& password = "correct horse") {
    return app::unlock_database(*state_, app_, password, w);
  }
};

TEST_F(UnlockWorkersTest, SubsystemsStartInTheirOrderAfterTheHandleIsStored) {
  create_vault();
  RecordingWorkers w;
  EXPECT_EQ(unlock(w), std::nullopt);
  std::vector<std::string> want{"open_search_index",         "build_vector_index",        "start_embedding_worker",
                                "enqueue_embedding_rebuild", "start_search_index_worker", "enqueue_search_rebuild",
                                "start_backup_worker",       "start_calendar_worker"};
  EXPECT_EQ(w.calls, want);
  EXPECT_TRUE(unlocked());
  EXPECT_TRUE(std::filesystem::exists(sentinel()));
  EXPECT_TRUE(state_->embedding_worker.has_value());
  EXPECT_TRUE(state_->search_worker.has_value());
  EXPECT_TRUE(state_->backup_worker.has_value());
  EXPECT_TRUE(state_->calendar_worker.has_value());
  EXPECT_EQ(w.models_dir, (dir_.path() / "models").string());
  EXPECT_EQ(w.backup_key_size, 32u);

  // Backup staging is a private folder, and the engine gets the paths beside the database.
  EXPECT_EQ(w.backup_config.db_path, state_->db_path);
  EXPECT_EQ(w.backup_config.db_dir, dir_.str());
  EXPECT_EQ(w.backup_config.bkm_path, state_->db_path + ".bkm");
  ASSERT_FALSE(w.backup_config.temp_dir.empty());
  auto perms = std::filesystem::status(w.backup_config.temp_dir).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::path(w.backup_config.temp_dir).filename().string().rfind("tolvarek-backup-", 0), 0u);

  // The signing keys were loaded under the open vault.
  EXPECT_TRUE(state_->crypto_transport->has_signing_key());

  ok("lock_database");
  for (const auto& worker : w.started) EXPECT_TRUE(worker->stopped) << worker->name;
  EXPECT_FALSE(state_->crypto_transport->has_signing_key());
}

TEST_F(UnlockWorkersTest, AFailureAfterTheHandleWasStoredLocksTheVaultBeforeAnswering) {
  create_vault();
  for (const char* step : {"open_search_index", "build_vector_index", "start_backup_worker", "start_calendar_worker"}) {
    RecordingWorkers w;
    w.fail_at = step;
    EXPECT_EQ(unlock(w), "io error: " + std::string(step) + " broke") << step;
    EXPECT_FALSE(unlocked()) << step;
    for (const auto& worker : w.started) EXPECT_TRUE(worker->stopped) << step << " " << worker->name;
    EXPECT_FALSE(state_->embedding_worker.has_value());
    EXPECT_FALSE(state_->calendar_worker.has_value());
  }
}

TEST_F(UnlockWorkersTest, ASecondUnlockStopsTheFirstWorkersBeforeStartingNewOnes) {
  create_vault();
  RecordingWorkers first, second;
  ASSERT_EQ(unlock(first), std::nullopt);
  auto first_db = state_->db.get();
  ASSERT_EQ(unlock(second), std::nullopt);
  for (const auto& worker : first.started) EXPECT_TRUE(worker->stopped) << worker->name;
  for (const auto& worker : second.started) EXPECT_FALSE(worker->stopped) << worker->name;
  EXPECT_FALSE(state_->db.get()->same_pool(*first_db));
}

// Holds its unlock open inside the first worker call until told to go on.
class HeldWorkers : public RecordingWorkers {
 public:
  std::shared_ptr<services::SearchIndex> open_search_index(const db::Database& db, const std::string& path) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    lock.unlock();
    return RecordingWorkers::open_search_index(db, path);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

// Overlapping unlocks and locks are serialised. The first unlock is held open after storing its
// handle; a second unlock and a lock called meanwhile must wait for it, however long it takes.
TEST_F(UnlockWorkersTest, AnUnlockUnderWayMakesOtherUnlocksAndLocksWait) {
  create_vault();
  HeldWorkers first;
  RecordingWorkers second;
  std::thread first_thread([&] { EXPECT_EQ(unlock(first), std::nullopt); });
  {
    std::unique_lock lock(first.mutex);
    ASSERT_TRUE(first.changed.wait_for(lock, std::chrono::seconds(60), [&] { return first.entered; }));
  }

  std::mutex done_mutex;
  std::condition_variable done_changed;
  int others_done = 0;
  auto finished = [&] {
    std::lock_guard lock(done_mutex);
    ++others_done;
    done_changed.notify_all();
  };
  std::thread second_thread([&] {
    EXPECT_EQ(unlock(second), std::nullopt);
    finished();
  });
  std::thread lock_thread([&] {
    run("lock_database");
    finished();
  });
  // Without the vault lock either call ends long before this (an unlock takes a fraction of it);
  // with it, neither can end while the first unlock is held.
  {
    std::unique_lock lock(done_mutex);
    EXPECT_FALSE(done_changed.wait_for(lock, std::chrono::seconds(2), [&] { return others_done > 0; }))
        << "a call ended while an unlock was starting its workers";
  }
  first.release();
  first_thread.join();
  second_thread.join();
  lock_thread.join();

  // The first unlock ran its whole sequence; what came after found it done.
  EXPECT_EQ(first.calls.size(), 8u);
  int running = 0;
  for (const RecordingWorkers* s : {static_cast<RecordingWorkers*>(&first), &second})
    for (const auto& w : s->started) running += w->stopped ? 0 : 1;
  for (const auto& w : first.started) EXPECT_TRUE(w->stopped) << w->name;
  EXPECT_EQ(running, unlocked() ? 4 : 0);
}

TEST_F(UnlockWorkersTest, TheBackupAddressComesFromTheEnvironment) {
  setenv("TOLVAREK_BACKUP_URL", "http://127.0.0.1:9/backup", 1);
  EXPECT_EQ(app::backup_service_base_url(), "http://127.0.0.1:9/backup");
  unsetenv("TOLVAREK_BACKUP_URL");
  EXPECT_NE(app::backup_service_base_url(), "http://127.0.0.1:9/backup");
  EXPECT_EQ(app::backup_service_base_url().rfind("https://", 0), 0u);
}

// Every step is filled in: the index opens, the indexing workers and the backup worker run. The
// embedding worker runs only in a build that names a model source; without one it is not started,
// so nothing reports a model loading or failing, and word search keeps its own worker. The cases
// without a source come first: nothing of the model may have been reported before the last one.
TEST_F(UnlockWorkersTest, TheDefaultSeamStartsEveryWorkerAndTheEmbeddingOneOnlyWithAModelSource) {
  const std::string pins = "model.onnx=" + std::string(64, 'a') + ",tokenizer.json=" + std::string(64, 'b');
  struct Case {
    std::optional<std::string> pins;
    bool embedding;
  } cases[] = {{std::nullopt, false}, {"", false}, {pins, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pins.value_or("(unset)"));
    tolvarek_test::ScopedEnv env;
    env.set("TOLVAREK_MODEL_BASE_URL", "http://127.0.0.1:9/models");
    if (c.pins) env.set("TOLVAREK_MODEL_SHA256", *c.pins);
    else env.unset("TOLVAREK_MODEL_SHA256");
    EXPECT_EQ(services::ai::model_source_configured(), c.embedding);
    if (!std::filesystem::exists(state_->db_path)) create_vault();
    app::UnlockWorkers defaults;
    EXPECT_EQ(unlock(defaults), std::nullopt);
    EXPECT_TRUE(unlocked());
    EXPECT_TRUE(state_->search_index.has_value());
    EXPECT_TRUE(state_->search_worker.has_value());
    EXPECT_EQ(state_->embedding_worker.has_value(), c.embedding);
    if (!c.embedding) {
      for (const auto& e : app_.emitted()) EXPECT_NE(e.event, "indexing://status") << e.payload.dump();
    } else {
      // Today's behaviour: the worker says it is loading the model.
      bool loading = false;
      for (int i = 0; i < 600 && !loading; ++i) {
        for (const auto& e : app_.emitted())
          if (e.event == "indexing://status" && e.payload.value("status", "") == "loading_model") loading = true;
        if (!loading) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(loading);
    }
    ASSERT_TRUE(state_->backup_worker.has_value());
    auto worker = *state_->backup_worker.get();
    state_->lock();
    EXPECT_TRUE(worker->wait_stopped(std::chrono::seconds(30)));
  }
}

}  // namespace
