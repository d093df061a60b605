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
#include "services/search/sentence_model/model_provider.h"
#include "support/test_gate.h"
#include "vault/vault_fixture.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace vault = services::vault;

namespace {

// Starts inboxes without threads for the indexing workers (told to stop = inbox closed) and no
// backup or calendar worker, records every call by its name, and fails the one named `fail_at`.
class RecordingWorkers : public app::UnlockWorkers {
 public:
  std::vector<std::string> calls;
  app::VaultWorkers started;
  std::string fail_at;  // a call name that throws
  app::BackupEngineConfig backup_config;

  std::shared_ptr<services::SearchIndex> open_search_index(const db::Database& db, const std::string&) override {
    record("open_search_index", db);
    return nullptr;
  }
  void build_vector_index(services::VectorIndex&, const db::Database& db) override { record("build_vector_index", db); }
  std::shared_ptr<services::EmbeddingWorker> start_embedding_worker(const db::Database& db, services::VectorIndex&,
                                                                    runtime::AppHandle&, const std::string&,
                                                                    const std::string& models) override {
    record("start_embedding_worker", db);
    models_dir = models;
    started.embedding = std::make_shared<services::EmbeddingWorker>();
    return started.embedding;
  }
  void enqueue_embedding_rebuild(const std::shared_ptr<services::EmbeddingWorker>& worker) override {
    calls.push_back("enqueue_embedding_rebuild");
    EXPECT_EQ(worker, started.embedding);
    maybe_fail("enqueue_embedding_rebuild");
  }
  std::shared_ptr<services::SearchIndexWorker> start_search_index_worker(
      const db::Database& db, const std::shared_ptr<services::SearchIndex>&) override {
    record("start_search_index_worker", db);
    started.search = std::make_shared<services::SearchIndexWorker>();
    return started.search;
  }
  void enqueue_search_rebuild(const std::shared_ptr<services::SearchIndexWorker>& worker) override {
    calls.push_back("enqueue_search_rebuild");
    EXPECT_EQ(worker, started.search);
    maybe_fail("enqueue_search_rebuild");
  }
  services::BackupKey derive_backup_key(const db::MasterKey& master) override {
    calls.push_back("derive_backup_key");
    maybe_fail("derive_backup_key");
    return UnlockWorkers::derive_backup_key(master);
  }
  std::shared_ptr<services::backup::BackupWorker> start_backup_worker(runtime::AppHandle&,
                                                                      const app::BackupEngineConfig& config,
                                                                      const services::BackupKey& key) override {
    calls.push_back("start_backup_worker");
    maybe_fail("start_backup_worker");
    backup_config = config;
    backup_key_size = key.bytes().size();
    return nullptr;
  }
  void load_signing_keys(services::CryptoTransportService& transport, const db::MasterKey& master) override {
    calls.push_back("load_signing_keys");
    maybe_fail("load_signing_keys");
    UnlockWorkers::load_signing_keys(transport, master);
  }
  std::shared_ptr<services::calendar_sync::CalendarSyncWorker> start_calendar_worker(
      const db::Database& db, const services::AccountService&, runtime::AppHandle&,
      const std::shared_ptr<services::AuthedHttpClient>&) override {
    record("start_calendar_worker", db);
    return nullptr;
  }

  // How many of the workers this one started have not been told to stop.
  int running() const {
    int n = 0;
    if (started.search && !started.search->queue()->closed()) ++n;
    if (started.embedding && !started.embedding->queue()->closed()) ++n;
    return n;
  }
  int started_count() const { return (started.search ? 1 : 0) + (started.embedding ? 1 : 0); }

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
};

const std::vector<std::string> kAllCalls{
    "open_search_index",         "build_vector_index",     "start_embedding_worker", "enqueue_embedding_rebuild",
    "start_search_index_worker", "enqueue_search_rebuild", "derive_backup_key",      "start_backup_worker",
    "load_signing_keys",         "start_calendar_worker"};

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
  EXPECT_EQ(w.calls, kAllCalls);
  EXPECT_TRUE(unlocked());
  EXPECT_TRUE(std::filesystem::exists(sentinel()));
  // The session holds the workers the steps started, each by its type.
  const app::VaultWorkers published = app::session_workers(*state_);
  EXPECT_EQ(published.embedding, w.started.embedding);
  EXPECT_EQ(published.search, w.started.search);
  EXPECT_EQ(w.running(), 2);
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
  EXPECT_EQ(w.running(), 0);
  EXPECT_FALSE(state_->session.has_value());
  EXPECT_FALSE(state_->crypto_transport->has_signing_key());
}

// Each step's failure decides only what it should: a fatal one locks the vault again before the
// unlock answers its text, and no later step runs; a logged one leaves the vault open and every
// later step runs, but for the one that needs what it would have made.
TEST_F(UnlockWorkersTest, EachStepsFailureDecidesOnlyWhatItShould) {
  create_vault();
  struct Case {
    const char* step;
    bool fatal;
    const char* skipped;  // a later step that does not run, or nullptr
  } cases[] = {
      {"open_search_index", true, nullptr},
      {"build_vector_index", true, nullptr},
      {"start_embedding_worker", true, nullptr},
      {"enqueue_embedding_rebuild", false, nullptr},
      {"start_search_index_worker", true, nullptr},
      {"enqueue_search_rebuild", false, nullptr},
      // No backup key: no backup worker for this opening, but the signing keys and the calendar.
      {"derive_backup_key", false, "start_backup_worker"},
      {"start_backup_worker", true, nullptr},
      {"load_signing_keys", false, nullptr},
      {"start_calendar_worker", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    RecordingWorkers w;
    w.fail_at = c.step;
    const auto answer = unlock(w);

    std::vector<std::string> want;
    for (const auto& call : kAllCalls) {
      if (c.skipped && call == c.skipped) continue;
      want.push_back(call);
      if (c.fatal && call == c.step) break;
    }
    EXPECT_EQ(w.calls, want);
    if (c.fatal) {
      EXPECT_EQ(answer, "io error: " + std::string(c.step) + " broke");
      EXPECT_FALSE(unlocked());
      EXPECT_EQ(w.running(), 0) << "a worker of the failed unlock still runs";
      EXPECT_FALSE(state_->session.has_value());
      EXPECT_FALSE(state_->crypto_transport->has_signing_key());
    } else {
      EXPECT_EQ(answer, std::nullopt);
      EXPECT_TRUE(unlocked());
      EXPECT_EQ(w.running(), w.started_count());
      EXPECT_EQ(app::session_workers(*state_).search, w.started.search);
      EXPECT_EQ(state_->crypto_transport->has_signing_key(), std::string(c.step) != "load_signing_keys");
      EXPECT_EQ(w.backup_key_size, std::string(c.step) == "derive_backup_key" ? 0u : 32u);
      ok("lock_database");
      EXPECT_EQ(w.running(), 0);
    }
  }
}

// The steps' names and what their failures mean, as the unlock runs them.
TEST_F(UnlockWorkersTest, TheStepsAreNamedInTheirOrder) {
  std::vector<std::string> names;
  std::vector<std::string> logged;
  for (const auto& step : app::unlock_steps()) {
    names.emplace_back(step.name);
    if (step.on_failure == app::UnlockFailure::Logged) logged.emplace_back(step.name);
  }
  std::vector<std::string> want = kAllCalls;
  want.insert(want.begin() + 6, "report_unlocked");
  EXPECT_EQ(names, want);
  EXPECT_EQ(logged, (std::vector<std::string>{"enqueue_embedding_rebuild", "enqueue_search_rebuild", "report_unlocked",
                                              "derive_backup_key", "load_signing_keys"}));
}

TEST_F(UnlockWorkersTest, ASecondUnlockStopsTheFirstWorkersBeforeStartingNewOnes) {
  create_vault();
  RecordingWorkers first, second;
  ASSERT_EQ(unlock(first), std::nullopt);
  auto first_db = tolvarek_test::leased_pool(*state_);
  ASSERT_EQ(unlock(second), std::nullopt);
  EXPECT_EQ(first.running(), 0);
  EXPECT_EQ(second.running(), 2);
  EXPECT_FALSE(tolvarek_test::leased_pool(*state_)->same_pool(*first_db));
}

// Holds its unlock open inside the first worker call until told to go on.
class HeldWorkers : public RecordingWorkers {
 public:
  std::shared_ptr<services::SearchIndex> open_search_index(const db::Database& db, const std::string& path) override {
    gate.arrive_and_wait();
    return RecordingWorkers::open_search_index(db, path);
  }
  void release() { gate.release(); }

  tolvarek_test::TestGate gate;
};

// Overlapping unlocks and locks are serialised. The first unlock is held open after storing its
// handle; a second unlock and a lock called meanwhile must wait for it, however long it takes.
TEST_F(UnlockWorkersTest, AnUnlockUnderWayMakesOtherUnlocksAndLocksWait) {
  create_vault();
  HeldWorkers first;
  RecordingWorkers second;
  std::thread first_thread([&] { EXPECT_EQ(unlock(first), std::nullopt); });
  ASSERT_TRUE(first.gate.wait_arrived());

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
  EXPECT_EQ(first.calls, kAllCalls);
  EXPECT_EQ(first.running(), 0);
  EXPECT_EQ(second.running(), unlocked() ? 2 : 0);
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
    EXPECT_TRUE(tolvarek_test::search_index_of(*state_));
    const app::VaultWorkers started = app::session_workers(*state_);
    EXPECT_TRUE(started.search);
    EXPECT_EQ(started.embedding != nullptr, c.embedding);
    EXPECT_TRUE(started.calendar);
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
    ASSERT_TRUE(started.backup);
    state_->lock();
    EXPECT_TRUE(started.wait_stopped(std::chrono::seconds(30)));
  }
}

}  // namespace
