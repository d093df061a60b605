// Which engine failures are a full disk: both ways the engine reports one (SQLITE_FULL, and an I/O
// error whose system error says there is no room) mark the error and the thread's pooled work;
// any other failure does neither.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "database/disk_full.h"
#include "support/full_disk.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

// The error a statement ends with, or nothing when it ran.
std::optional<db::SqlError> failure_of(db::Connection& conn, const std::string& sql) {
  try {
    conn.exec(sql);
  } catch (const db::SqlError& e) {
    return e;
  }
  return std::nullopt;
}

std::optional<db::SqlError> failure_of_statement(db::Connection& conn, const std::string& sql) {
  try {
    auto st = conn.prepare(sql);
    st.step();
  } catch (const db::SqlError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(DiskFull, BothEngineFormsMarkTheErrorAndTheThread) {
  tolvarek_test::TempDir dir;
  auto db = tolvarek_test::open_test_database((dir.path() / "v.db3").string());
  auto conn = db.connection();
  conn->exec("CREATE TABLE t (b BLOB)");

  // A constraint failure is not a full disk, and leaves the thread's mark alone.
  db::reset_disk_full_seen_on_this_thread();
  conn->exec("CREATE TABLE u (x INTEGER NOT NULL)");
  auto constraint = failure_of(*conn, "INSERT INTO u VALUES (NULL)");
  ASSERT_TRUE(constraint);
  EXPECT_FALSE(db::is_disk_full(*constraint));
  EXPECT_FALSE(db::disk_full_seen_on_this_thread());

  // SQLITE_FULL: the file may not grow past its page count.
  conn->exec("PRAGMA max_page_count = " + std::to_string([&] {
               auto st = conn->prepare("PRAGMA page_count");
               st.step();
               return st.column_int64(0);
             }()));
  for (auto run : {&failure_of, &failure_of_statement}) {
    db::reset_disk_full_seen_on_this_thread();
    auto full = run(*conn, "INSERT INTO t VALUES (zeroblob(1000000))");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->code() & 0xff, 13);  // SQLITE_FULL
    EXPECT_TRUE(db::is_disk_full(*full));
    EXPECT_TRUE(db::disk_full_seen_on_this_thread());
  }
  conn->exec("PRAGMA max_page_count = 1073741823");

  // An I/O error whose system error is EFBIG: a file-size limit.
  db::reset_disk_full_seen_on_this_thread();
  std::optional<db::SqlError> limited;
  {
    tolvarek_test::FileSizeLimit limit(1);
    ASSERT_TRUE(limit.active());
    limited = failure_of(*conn, "INSERT INTO t VALUES (zeroblob(100000))");
  }
  ASSERT_TRUE(limited);
  EXPECT_TRUE(db::is_disk_full(*limited)) << limited->code() << " " << limited->what();
  EXPECT_TRUE(db::disk_full_seen_on_this_thread());
  db::reset_disk_full_seen_on_this_thread();
  EXPECT_FALSE(db::disk_full_seen_on_this_thread());
  // With room again the same write goes through.
  EXPECT_FALSE(failure_of(*conn, "INSERT INTO t VALUES (zeroblob(100000))"));
}

}  // namespace
