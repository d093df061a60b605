#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "database/database.h"
#include "database/migration.h"
#include "support/raw_keys.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using namespace std::chrono_literals;

namespace {

using tolvarek_test::key_of;

std::string scalar(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.step()) << sql;
  return st.column_text(0);
}

TEST(Pool, EveryConnectionIsPreparedTheSameWay) {
  tolvarek_test::TempDir dir;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(3));
  EXPECT_EQ(db.stats().open, 8u) << "the pool is filled when the vault opens";
  std::vector<db::Database::Lease> leases;
  for (int i = 0; i < 8; ++i) leases.push_back(db.connection());
  for (auto& l : leases) {
    EXPECT_EQ(scalar(*l, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(*l, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(*l, "PRAGMA busy_timeout"), "30000");
    EXPECT_EQ(scalar(*l, "PRAGMA cache_size"), "-16384");
    EXPECT_EQ(scalar(*l, "SELECT normalize_search('Éléonore ÇA Noël')"), "eleonore ca noel");
    // Engine defaults of the 4.5 series stay in force.
    EXPECT_EQ(scalar(*l, "PRAGMA cipher_page_size"), "4096");
    EXPECT_EQ(scalar(*l, "PRAGMA kdf_iter"), "256000");
    EXPECT_EQ(scalar(*l, "PRAGMA cipher_hmac_algorithm"), "HMAC_SHA512");
  }
  EXPECT_THROW(scalar(*leases[0], "SELECT normalize_search(42)"), db::SqlError);
  EXPECT_THROW(scalar(*leases[0], "SELECT normalize_search(NULL)"), db::SqlError);
}

TEST(Pool, ANinthCheckoutWaitsThenFailsAndThePoolStaysUsable) {
  tolvarek_test::TempDir dir;
  db::PoolOptions options;
  options.checkout_timeout = 200ms;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(3), options);
  std::vector<db::Database::Lease> held;
  for (int i = 0; i < 8; ++i) held.push_back(db.connection());
  auto start = std::chrono::steady_clock::now();
  try {
    db.connection();
    FAIL() << "a ninth connection was handed out";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.kind, db::DatabaseError::Kind::Pool);
    EXPECT_EQ(e.display().rfind("connection pool error: ", 0), 0u);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // One handed back while a checkout waits is taken by the waiter. The bound of this pool is far
  // longer than any delay of a loaded machine, so only a waiter that missed the return fails.
  options.checkout_timeout = 60s;
  auto roomy = db::Database::open(dir.str() + "/w.db3", key_of(3), options);
  std::vector<db::Database::Lease> all;
  for (int i = 0; i < 8; ++i) all.push_back(roomy.connection());
  std::thread giver([&] {
    std::this_thread::sleep_for(50ms);  // most often the waiter is waiting by now
    all.pop_back();
  });
  auto lease = roomy.connection();
  giver.join();
  EXPECT_EQ(scalar(*lease, "SELECT 1"), "1");
}

TEST(Pool, ALeaseLeftInATransactionIsRolledBackOnReturn) {
  tolvarek_test::TempDir dir;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(3), 1);
  db.connection()->exec("CREATE TABLE t (x)");
  {
    auto c = db.connection();
    c->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  }
  auto c = db.connection();
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM t"), "0");
  c->exec("INSERT INTO t VALUES (2)");  // not blocked by a stale write lock
}

TEST(Pool, ExpiredConnectionsAreReplacedWithPreparedOnes) {
  tolvarek_test::TempDir dir;
  db::PoolOptions options;
  options.max_connections = 2;
  options.max_lifetime = 20ms;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(3), options);
  auto before = db.stats().opened_total;
  std::this_thread::sleep_for(40ms);
  auto c = db.connection();
  EXPECT_GT(db.stats().opened_total, before);
  EXPECT_EQ(scalar(*c, "SELECT normalize_search('À')"), "a");
  EXPECT_EQ(scalar(*c, "PRAGMA foreign_keys"), "1");
}

TEST(Pool, AWrongKeyIsASqliteErrorAndNoPoolIsBuilt) {
  tolvarek_test::TempDir dir;
  std::string path = dir.str() + "/v.db3";
  { db::Database::open(path, key_of(1)).connection()->exec("CREATE TABLE t (x)"); }
  try {
    db::Database::open(path, key_of(2));
    FAIL();
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.kind, db::DatabaseError::Kind::Sqlite);
    EXPECT_TRUE(e.wrong_key());
    EXPECT_EQ(e.display(), "sqlite error: file is not a database");
  }
  try {
    db::validate_sqlcipher_key(path, key_of(2));
    FAIL();
  } catch (const db::DatabaseError& e) {
    EXPECT_TRUE(e.wrong_key());
  }
  EXPECT_NO_THROW(db::validate_sqlcipher_key(path, key_of(1)));
}

TEST(Pool, AFileThatCannotBeOpenedIsNotAWrongKey) {
  tolvarek_test::TempDir dir;
  // A directory where the file should be: the engine cannot open it, whatever the key.
  std::filesystem::create_directories(dir.path() / "v.db3");
  try {
    db::Database::open((dir.path() / "v.db3").string(), key_of(1));
    FAIL();
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.kind, db::DatabaseError::Kind::Sqlite);
    EXPECT_FALSE(e.wrong_key()) << e.display();
  }
}

TEST(Pool, DroppingTheLastCopyClosesThePool) {
  tolvarek_test::TempDir dir;
  std::weak_ptr<const void> id;
  {
    auto db = db::Database::open(dir.str() + "/v.db3", key_of(3));
    auto copy = db;
    EXPECT_TRUE(copy.same_pool(db));
    id = db.identity();
  }
  EXPECT_TRUE(id.expired());
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/v.db3-wal")) << "last close checkpoints the log";
}

// The log is written ahead when the vault opens, so that commits overwrite blocks already there.
// The files as a power cut leaves them while the pool is open (log not checkpointed, its tail the
// zeros written ahead or frames of an earlier pass) give back exactly the committed rows, also
// once the log has wrapped past its checkpoint and been rewritten from its start.
TEST(Pool, TheLogWrittenAheadGivesBackEveryCommittedRowAfterACut) {
  struct Case {
    const char* name;
    int commits;
  };
  for (const Case c : {Case{"first pass", 20}, Case{"wrapped", 1500}}) {
    SCOPED_TRACE(c.name);
    tolvarek_test::TempDir dir;
    const std::string path = dir.str() + "/v.db3";
    auto db = db::Database::open(path, key_of(3));
    EXPECT_GE(std::filesystem::file_size(path + "-wal"), 4u << 20);
    {
      auto conn = db.connection();
      conn->exec("CREATE TABLE mark (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
      for (int i = 0; i < c.commits; ++i) {
        auto st = conn->prepare("INSERT INTO mark (v) VALUES (?1)");
        st.bind(1, std::string(900, static_cast<char>('a' + i % 26)));
        st.step();
      }
      // Begun, never committed: the cut loses it.
      conn->exec("BEGIN");
      conn->exec("INSERT INTO mark (v) VALUES ('lost')");
      auto copy = [&](const std::string& suffix) {
        std::filesystem::copy_file(path + suffix, dir.str() + "/cut.db3" + suffix);
      };
      copy("");
      copy("-wal");
      conn->exec("ROLLBACK");
    }
    auto cut = db::Database::open(dir.str() + "/cut.db3", key_of(3));
    auto conn = cut.connection();
    EXPECT_EQ(scalar(*conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM mark"), std::to_string(c.commits));
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM mark WHERE v = 'lost'"), "0");
    EXPECT_EQ(scalar(*conn, "SELECT v FROM mark WHERE id = " + std::to_string(c.commits)),
              std::string(900, static_cast<char>('a' + (c.commits - 1) % 26)));
  }
}

// A kept statement comes back reset, its bindings cleared: its next use sees neither the last
// values bound nor a read left open. One in use is not handed out again, a schema change is
// followed, and a connection keeps no more than its bound.
TEST(KeptStatements, ComeBackResetAreNeverSharedAndAreBounded) {
  tolvarek_test::TempDir dir;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(3));
  auto conn = db.connection();
  conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  conn->exec("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')");
  const std::string count = "SELECT COUNT(*) FROM t WHERE ?1 IS NULL OR v = ?1";
  const auto busy_statements = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn->raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(conn->raw(), s))
      n += sqlite3_stmt_busy(s);
    return n;
  };
  {
    auto st = conn->prepare_kept(count);
    st.bind(1, std::string("b"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_int64(0), 1);
  }
  EXPECT_EQ(conn->kept_count(), 1u);
  {
    auto st = conn->prepare_kept(count);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_int64(0), 3) << "the last use's binding was kept";
    EXPECT_EQ(conn->kept_count(), 0u);
    auto meanwhile = conn->prepare_kept(count);
    meanwhile.bind(1, std::string("c"));
    ASSERT_TRUE(meanwhile.step());
    EXPECT_EQ(meanwhile.column_int64(0), 1);
    EXPECT_EQ(st.column_int64(0), 3);
  }
  EXPECT_EQ(conn->kept_count(), 1u) << "one statement per text is kept";
  {
    auto st = conn->prepare_kept("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(busy_statements(), 1);
  }
  EXPECT_EQ(busy_statements(), 0) << "a read left open went back unended";
  conn->exec("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'x'");
  {
    auto st = conn->prepare_kept("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "a");
  }
  for (std::size_t i = 0; i < db::Connection::kMaxKept + 8; ++i) {
    auto st = conn->prepare_kept("SELECT " + std::to_string(i));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_int64(0), static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(conn->kept_count(), db::Connection::kMaxKept);
}

// Eight writers at once: the busy timeout lets each wait its turn, so none sees SQLITE_BUSY.
TEST(Pool, EightThreadsWritingAtOnceNeverSeeBusy) {
  tolvarek_test::TempDir dir;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(3));
  db.run_migrations();
  constexpr int kRounds = 24;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        try {
          auto c = db.connection();
          if (i % 3 == 0) {
            c->exec("BEGIN IMMEDIATE;");
            for (int k = 0; k < 5; ++k) {
              auto st = c->prepare("INSERT INTO app_settings (key, value) VALUES (?1, 'v')");
              st.bind(1, "t" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::to_string(k));
              st.step();
            }
            c->exec("COMMIT;");
          } else {
            auto st = c->prepare("INSERT INTO app_settings (key, value) VALUES (?1, 'v')");
            st.bind(1, "t" + std::to_string(t) + "-" + std::to_string(i));
            st.step();
          }
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto c = db.connection();
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 't%'"),
            std::to_string(8 * (kRounds * 2 / 3 + kRounds / 3 * 5)));
}

}  // namespace
