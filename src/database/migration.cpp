#include "database/migration.h"

#include <string>

#include "logging/log.h"

namespace tolvarek_desktop::db {

int schema_version(Connection& conn) {
  auto st = conn.prepare("PRAGMA user_version");
  return st.step() ? static_cast<int>(st.column_int64(0)) : 0;
}

namespace {

bool foreign_keys_on(Connection& conn) {
  try {
    conn.exec("PRAGMA foreign_keys=ON;");
    auto st = conn.prepare("PRAGMA foreign_keys");
    return st.step() && st.column_int64(0) == 1;
  } catch (const SqlError&) {
    return false;
  }
}

// First violation as text, or empty.
std::string first_foreign_key_violation(Connection& conn) {
  auto st = conn.prepare("PRAGMA foreign_key_check");
  if (!st.step()) return {};
  return "foreign key check failed: table " + st.column_text(0) + " row " + st.column_text(1) + " refers to " +
         st.column_text(2);
}

}  // namespace

bool migrate(Connection& conn, int target) {
  const auto& list = migration_list();
  if (target > static_cast<int>(list.size())) target = static_cast<int>(list.size());
  int current = 0;
  try {
    current = schema_version(conn);
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Sqlite, e.what(), e.code());
  }
  if (current > kSchemaVersion) throw DatabaseError(DatabaseError::Kind::NewerSchema, "");
  if (current >= target) return true;

  // Must be set outside a transaction, where the engine ignores it.
  try {
    conn.exec("PRAGMA foreign_keys=OFF;");
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Migration, std::string("cannot disable foreign keys: ") + e.what());
  }
  std::string failure;
  try {
    conn.exec("BEGIN DEFERRED;");
    int running = current + 1;
    try {
      for (; running <= target; ++running) conn.exec(list[static_cast<std::size_t>(running - 1)]);
      failure = first_foreign_key_violation(conn);
      if (failure.empty()) {
        conn.exec("PRAGMA user_version = " + std::to_string(target) + ";");
        conn.exec("COMMIT;");
      }
    } catch (const SqlError& e) {
      if (running <= target) {
        failure = "migration " + std::to_string(running) + " failed: " + e.what() +
                  "; sql: " + std::string(list[static_cast<std::size_t>(running - 1)]);
      } else {
        failure = std::string("commit failed: ") + e.what();
      }
    }
    if (!failure.empty()) conn.exec("ROLLBACK;");
  } catch (const SqlError& e) {
    if (failure.empty()) failure = std::string("transaction failed: ") + e.what();
  }
  bool restored = foreign_keys_on(conn);
  if (!failure.empty()) throw DatabaseError(DatabaseError::Kind::Migration, failure);
  TLOG_INFO("db", "schema migrated", {"from", current}, {"to", target});
  return restored;
}

void ensure_query_indexes(Connection& conn) {
  try {
    // Without it every per-patient read scans all sessions; with billing_status in it the lists
    // count and date sessions from the index alone.
    conn.exec(
        "CREATE INDEX IF NOT EXISTS idx_session_patient_date ON session(patient_id, date_start, billing_status);");
    // The session list's default order is these indexes' own order (newest start first, then
    // ascending id), so a page is read from one of them instead of sorting every session. The
    // narrow one serves the unfiltered list: the rows a page skips and the count are read from it
    // alone, and it stays small enough for the page cache of a large vault. The wide one adds every
    // filtered state, so a filtered count, page or selection reads no session row: visiting them in
    // start order reads the table at random, which grows faster than the vault.
    conn.exec(
        "CREATE INDEX IF NOT EXISTS idx_session_date_order ON session(date_start DESC, id, patient_id, tariff_id);");
    conn.exec(
        "CREATE INDEX IF NOT EXISTS idx_session_list_order ON session(date_start DESC, id, patient_id, tariff_id, "
        "status, payment_status, billing_status, modality, email_status);");
    // The overlap rule looks back as far as the longest session lasts.
    conn.exec("CREATE INDEX IF NOT EXISTS idx_session_duration ON session(duration_min);");
    // The tariff list asks, per tariff, whether a session names it, and the re-pricing count
    // selects a tariff's open sessions: without it both scan every session; with the states in
    // it the count reads the index alone.
    conn.exec(
        "CREATE INDEX IF NOT EXISTS idx_session_tariff ON session(tariff_id, currency, status, payment_status, "
        "billing_status);");
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Migration, std::string("query indexes failed: ") + e.what());
  }
}

}  // namespace tolvarek_desktop::db
