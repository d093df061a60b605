/*
 * Measures a connection's SQLite page cache, and reports a release as the difference between two
 * such measurements.
 */
#include "database/page_cache.h"

#include <sqlite3.h>

namespace tolvarek_desktop::db {

std::size_t page_cache_bytes(Connection& conn) {
  int used = 0, highwater = 0;
  // A failed status call reads as an empty cache, not as an error.
  if (sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0) != SQLITE_OK) return 0;
  return used > 0 ? static_cast<std::size_t>(used) : 0;
}

std::size_t release_page_cache(Connection& conn) {
  const std::size_t before = page_cache_bytes(conn);
  sqlite3_db_release_memory(conn.raw());
  const std::size_t after = page_cache_bytes(conn);
  // The sizes are unsigned, so 100 before and 120 after would wrap; that case answers 0.
  return before > after ? before - after : 0;
}

}  // namespace tolvarek_desktop::db
