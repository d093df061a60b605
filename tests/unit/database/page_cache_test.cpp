/*
 * Reads a whole table into one connection's page cache, releases the cache and checks that the
 * byte counts agree and that later reads still work. Filling, measuring and releasing use the same
 * connection, because SQLite keeps a page cache per connection.
 */
#include "database/page_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "support/raw_keys.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

using tolvarek_test::key_of;

// A table of some hundred pages, read through once on `conn`.
void fill_and_read(db::Connection& conn) {
  conn.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
  conn.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO t(body) SELECT printf('%.500c', 'x') FROM n");
  // 2000 rows of 500 characters give 1000000, so the sum shows that the read reached each row.
  auto st = conn.prepare("SELECT SUM(LENGTH(body)) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "1000000");
}

TEST(PageCache, ReleaseDropsThePagesAReadLeftAndTheConnectionReadsOnAfterwards) {
  tolvarek_test::TempDir dir;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(5), 1);
  auto conn = db.connection();
  fill_and_read(*conn);
  const std::size_t held = db::page_cache_bytes(*conn);
  EXPECT_GT(held, 500u * 1024) << "a read of the whole table leaves its pages in the cache";

  const std::size_t released = db::release_page_cache(*conn);
  EXPECT_GT(released, 500u * 1024);
  EXPECT_LE(released, held);
  // The reported figure must be exact: what is left plus what was released is what was held.
  EXPECT_EQ(db::page_cache_bytes(*conn), held - released);

  auto st = conn->prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "2000") << "the pages are read again from the file";
  EXPECT_GT(db::page_cache_bytes(*conn), 0u) << "the pages read since are cached again";
}

}  // namespace
