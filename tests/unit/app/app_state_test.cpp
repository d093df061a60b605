#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "commands/error.h"
#include "services/search/embedding_worker.h"
#include "services/search/search_worker.h"
#include "services/vault/entry.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

struct Seen {
  std::string name;
  bool pool_open;
  bool keys_loaded;
  bool search_index_present;
  bool embedding_provider_present;
};
struct Journal {
  std::mutex mutex;
  std::vector<Seen> entries;
  // The open session's pool, watched without keeping it open.
  std::weak_ptr<const void> pool;
  // Whether the session still holds its search index and its embedding provider.
  std::function<bool()> index_held;
  std::function<bool()> provider_held;
};

// A real worker of type `Base` that records, in one shared journal, when it is told to stop and
// what the vault looked like then.
template <typename Base>
class Recording : public Base {
 public:
  Recording(std::string name, AppState& state, std::shared_ptr<Journal> journal, bool throws = false)
      : name_(std::move(name)), state_(state), journal_(std::move(journal)), throws_(throws) {}

  void shutdown() override {
    // Reading the other slots here would hang if lock held more than one slot at a time.
    Seen seen{"", false, state_.crypto_transport->has_signing_key(), false, false};
    {
      std::lock_guard lock(journal_->mutex);
      seen.search_index_present = journal_->index_held();
      seen.embedding_provider_present = journal_->provider_held();
      seen.name = name_;
      seen.pool_open = !journal_->pool.expired();
      journal_->entries.push_back(seen);
    }
    Base::shutdown();
    if (throws_) throw std::runtime_error("scheduler already gone");
  }

 private:
  std::string name_;
  AppState& state_;
  std::shared_ptr<Journal> journal_;
  bool throws_;
};

class AppStateLockTest : public ::testing::Test {
 protected:
  AppStateLockTest() : state_(tolvarek_test::make_test_app_state(dir_.str())) {}

  // Fills every slot as the unlock flow would.
  void unlock(bool search_throws = false) {
    const std::weak_ptr<const void> pool = tolvarek_test::unlock_test_state(*state_).identity();
    {
      std::lock_guard lock(journal_->mutex);
      journal_->pool = pool;
      journal_->index_held = [this] { return search_index_owner_.use_count() > 1; };
      journal_->provider_held = [this] { return embedding_owner_.use_count() > 1; };
    }
    state_->crypto_transport->initialize(std::string(64, 'a'));
    search_ = std::make_shared<Recording<services::SearchIndexWorker>>("search", *state_, journal_, search_throws);
    embedding_ = std::make_shared<Recording<services::EmbeddingWorker>>("embedding", *state_, journal_);
    app::publish_session(*state_, {.search = search_, .embedding = embedding_});
    ASSERT_TRUE(app::update_session(*state_, [this](app::VaultSession& s) {
      s.search_index = opaque<services::SearchIndex>(search_index_owner_);
      s.embedding_provider = opaque<services::EmbeddingProvider>(embedding_owner_);
    }));
  }

  std::vector<Seen> journal() {
    std::lock_guard lock(journal_->mutex);
    return journal_->entries;
  }

  bool pool_open() {
    std::lock_guard lock(journal_->mutex);
    return !journal_->pool.expired();
  }

  void expect_locked() {
    EXPECT_FALSE(state_->unlocked());
    EXPECT_FALSE(state_->session.has_value());
    EXPECT_EQ(search_index_owner_.use_count(), 1) << "the session's index is dropped";
    EXPECT_EQ(embedding_owner_.use_count(), 1) << "the session's provider is dropped";
    EXPECT_FALSE(tolvarek_desktop::try_lease_vault(*state_));
    // The workers were told to stop: their inboxes are closed.
    if (search_) {
      EXPECT_TRUE(search_->queue()->closed());
    }
    if (embedding_) {
      EXPECT_TRUE(embedding_->queue()->closed());
    }
    EXPECT_FALSE(state_->crypto_transport->has_signing_key());
  }

  // The index and the back-end belong to other modules; the state only holds references, which
  // share ownership with these stand-ins (never dereferenced).
  template <typename T>
  static std::shared_ptr<T> opaque(const std::shared_ptr<int>& owner) {
    return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
  }

  tolvarek_test::TempDir dir_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<int> search_index_owner_ = std::make_shared<int>(1);
  std::shared_ptr<int> embedding_owner_ = std::make_shared<int>(2);
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<services::SearchIndexWorker> search_;
  std::shared_ptr<services::EmbeddingWorker> embedding_;
};

std::string unauthorized_json(const AppState& state) {
  auto r = lease_unlocked_vault(const_cast<AppState&>(state));
  if (auto* e = std::get_if<commands::CommandError>(&r)) return tolvarek_types::to_json(e->record()).dump();
  return "unlocked";
}

}  // namespace

TEST_F(AppStateLockTest, GuardRefusesAtStartAndLogsTheAttempt) {
  tolvarek_test::LogCapture logs("info");
  auto r = lease_unlocked_vault(*state_);
  ASSERT_TRUE(std::holds_alternative<commands::CommandError>(r));
  const auto& e = std::get<commands::CommandError>(r);
  EXPECT_EQ(e.kind(), commands::CommandError::Kind::Unauthorized);
  EXPECT_EQ(tolvarek_types::to_json(e.record()).dump(),
            R"({"Unauthorized":"[require_unlocked_database] unauthorized"})");
  auto warnings = logs.with_message("unauthorized access attempt");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);
  EXPECT_EQ(warnings[0].field("operation"), "require_unlocked_database");
}

TEST_F(AppStateLockTest, LockStopsWorkersInOrderAndDropsTheDatabaseLast) {
  unlock();
  ASSERT_TRUE(state_->crypto_transport->has_signing_key());
  ASSERT_TRUE(pool_open()) << "the session holds the pool";

  tolvarek_test::LogCapture logs("info");
  state_->lock();

  auto seen = journal();
  ASSERT_EQ(seen.size(), 2u);
  const std::vector<std::string> order = {"search", "embedding"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(seen[i].name, order[i]);
    // Workers go first: the database, the keys and the search structures they use are still
    // there while they are told to stop.
    EXPECT_TRUE(seen[i].pool_open) << seen[i].name;
    EXPECT_TRUE(seen[i].keys_loaded) << seen[i].name;
    EXPECT_TRUE(seen[i].search_index_present) << seen[i].name;
    EXPECT_TRUE(seen[i].embedding_provider_present) << seen[i].name;
  }

  expect_locked();
  auto zeroized = logs.with_message("signing keys zeroized");
  ASSERT_EQ(zeroized.size(), 1u);
  EXPECT_EQ(zeroized[0].target, "crypto");
  EXPECT_EQ(zeroized[0].level, logging::Level::Info);
  // The pool lived in the session only: once the lock took it out, no pool is left anywhere.
  EXPECT_FALSE(pool_open());
  EXPECT_EQ(unauthorized_json(*state_), R"({"Unauthorized":"[require_unlocked_database] unauthorized"})");
}

// The search structures the session holds are dropped by its close before its pool: a full-text
// index is a file of the vault's folder, closed while the vault is still this process's.
TEST_F(AppStateLockTest, TheSearchStructuresGoBeforeThePool) {
  unlock();
  bool dropped = false;
  bool pool_open_when_dropped = false;
  {
    std::shared_ptr<int> owner(new int(3), [&](int* p) {
      dropped = true;
      pool_open_when_dropped = pool_open();
      delete p;
    });
    ASSERT_TRUE(app::update_session(*state_, [&](app::VaultSession& s) {
      s.search_index = opaque<services::SearchIndex>(owner);
      s.embedding_provider = opaque<services::EmbeddingProvider>(owner);
    }));
  }
  state_->lock();
  ASSERT_TRUE(dropped) << "the session kept its search structures";
  EXPECT_TRUE(pool_open_when_dropped) << "the pool closed before the search structures went";
}

// The claim on the vault's files goes last: no other instance may open the files while this one's
// pool still has them open.
TEST_F(AppStateLockTest, ThePoolClosesBeforeTheClaimOnTheFilesGoes) {
  auto claimed = services::vault::claim_vault(state_->db_path);
  ASSERT_TRUE(claimed) << claimed.error();
  bool released = false;
  bool pool_open_when_released = true;
  std::shared_ptr<const services::vault::VaultClaim> real = std::move(claimed).value();
  std::shared_ptr<const services::vault::VaultClaim> watched(
      real.get(), [real, this, &released, &pool_open_when_released](const services::vault::VaultClaim*) mutable {
        released = true;
        pool_open_when_released = pool_open();
        real.reset();
      });
  real.reset();
  db::Database pool = tolvarek_test::open_test_database(state_->db_path);
  {
    std::lock_guard lock(journal_->mutex);
    journal_->pool = pool.identity();
  }
  app::open_session(*state_, std::move(pool), {}, std::move(watched));
  state_->lock();
  ASSERT_TRUE(released) << "the session kept its claim";
  EXPECT_FALSE(pool_open_when_released) << "the claim went while the pool was still open";
}

TEST_F(AppStateLockTest, ACopyTakenBeforeTheLockKeepsItsPoolUntilDropped) {
  unlock();
  std::optional<db::Database> before = tolvarek_test::leased_pool(*state_);
  ASSERT_TRUE(before);
  state_->lock();
  expect_locked();
  ASSERT_TRUE(pool_open());
  before->connection()->exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
  before.reset();
  EXPECT_FALSE(pool_open()) << "the last copy closes the pool";
}

TEST_F(AppStateLockTest, LockingTwiceAndLockingALockedVault) {
  tolvarek_test::LogCapture logs("info");
  state_->lock();  // never unlocked: no session, nothing to close
  expect_locked();
  unlock();
  state_->lock();
  state_->lock();
  expect_locked();
  EXPECT_EQ(journal().size(), 2u) << "the second lock found no workers";
  EXPECT_EQ(logs.with_message("signing keys zeroized").size(), 1u) << "only the close of the opening wipes its keys";
}

TEST_F(AppStateLockTest, AFailedWorkerShutdownDoesNotStopTheLock) {
  unlock(/*search_throws=*/true);
  state_->lock();
  auto seen = journal();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, "embedding");
  expect_locked();
}

TEST_F(AppStateLockTest, ConcurrentLocksAndGuardsAreSafe) {
  unlock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { state_->lock(); });
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { (void)try_lease_vault(*state_); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(journal().size(), 2u) << "each worker is stopped exactly once";
  expect_locked();
}

TEST_F(AppStateLockTest, ReUnlockYieldsTheNewDatabase) {
  unlock();
  db::Database first = *tolvarek_test::leased_pool(*state_);
  state_->lock();
  EXPECT_EQ(unauthorized_json(*state_), R"({"Unauthorized":"[require_unlocked_database] unauthorized"})");

  const std::string other = dir_.str() + "/other.db3";
  db::Database second = tolvarek_test::open_test_database(other, 0x11);
  tolvarek_desktop::app::open_session(*state_, second);
  auto r = tolvarek_test::leased_pool(*state_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path(), other);
  EXPECT_NE(r->path(), first.path());
}

// The pool is reached through a lease only; the one who closed the gate and saw the leases end
// (the restore) reads it through `drained_pool`, which nobody else gets.
TEST_F(AppStateLockTest, OnlyTheOneWhoDrainedTheLeasesReadsThePoolWithoutOne) {
  unlock();
  const auto session = state_->session.get().value_or(nullptr);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->drained_pool()) << "the gate is open";
  auto held = try_lease_vault(*state_);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->session, session) << "the lease names the session it came from";
  const db::Database leased = held->db;
  EXPECT_FALSE(session->leases()->close_and_drain(std::chrono::milliseconds(20)));
  EXPECT_FALSE(session->drained_pool()) << "a lease is live";
  held.reset();
  ASSERT_TRUE(session->leases()->close_and_drain(std::chrono::milliseconds(20)));
  EXPECT_FALSE(try_lease_vault(*state_)) << "a closed gate refuses new holders";
  auto drained = session->drained_pool();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(drained->same_pool(leased));
  session->leases()->open();
}

// While a close still waits for a live lease, the gate is closed but not drained: nobody, the
// closer included, reads the pool without a lease until the last holder has let go.
TEST_F(AppStateLockTest, AClosingGateWithALiveLeaseIsNotYetDrained) {
  unlock();
  const auto session = state_->session.get().value_or(nullptr);
  ASSERT_TRUE(session);
  auto held = try_lease_vault(*state_);
  ASSERT_TRUE(held);
  std::atomic<bool> drained{false};
  std::thread closer([&] { drained = session->leases()->close_and_drain(std::chrono::seconds(60)); });
  while (!session->leases()->closing()) std::this_thread::yield();
  EXPECT_FALSE(session->drained_pool()) << "a lease is live while the close waits";
  held.reset();
  closer.join();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(session->drained_pool()) << "the last holder let go";
  session->leases()->open();
}
