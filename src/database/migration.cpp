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
  ensure_session_list_counts(conn);
}

namespace {

// A session's row of session_list_count: its start month and the states the list filters on.
// quote() keeps a NULL apart from the text 'NULL' and every value apart from its neighbours.
std::string count_key(std::string_view row) {
  const std::string r(row);
  return "quote(substr(" + r + ".date_start, 1, 7)) || ',' || quote(" + r + ".modality) || ',' || quote(" + r +
         ".status) || ',' || quote(" + r + ".payment_status) || ',' || quote(" + r +
         ".billing_status) || ',' || quote(" + r + ".email_status)";
}

std::string count_values(std::string_view row) {
  const std::string r(row);
  return count_key(row) + ", substr(" + r + ".date_start, 1, 7), " + r + ".modality, " + r + ".status, " + r +
         ".payment_status, " + r + ".billing_status, " + r + ".email_status";
}

constexpr std::string_view kCountColumns =
    "(key, month, modality, status, payment_status, billing_status, email_status, n)";

std::string add_one(std::string_view row) {
  return "INSERT INTO session_list_count " + std::string(kCountColumns) + " SELECT " + count_values(row) +
         ", 1 WHERE " + std::string(row) + ".patient_id IS NOT NULL ON CONFLICT(key) DO UPDATE SET n = n + 1;";
}

std::string remove_one(std::string_view row) {
  const std::string key = count_key(row);
  return "UPDATE session_list_count SET n = n - 1 WHERE " + std::string(row) +
         ".patient_id IS NOT NULL AND key = " + key + "; DELETE FROM session_list_count WHERE key = " + key +
         " AND n <= 0;";
}

}  // namespace

void ensure_session_list_counts(Connection& conn) {
  try {
    {
      auto st = conn.prepare(
          "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'session_list_count') OR "
          "(type = 'trigger' AND tbl_name = 'session' AND name IN ('session_list_count_insert', "
          "'session_list_count_delete', 'session_list_count_update'))");
      if (st.step() && st.column_int64(0) == 4) return;
    }
    // Missing or partial (a rebuild of the session table drops its triggers): made again and
    // counted from the sessions, in one transaction.
    conn.exec("BEGIN IMMEDIATE;");
    try {
      conn.exec(
          "DROP TRIGGER IF EXISTS session_list_count_insert; DROP TRIGGER IF EXISTS session_list_count_delete; "
          "DROP TRIGGER IF EXISTS session_list_count_update; DROP TABLE IF EXISTS session_list_count;");
      // Untyped columns keep each value exactly as the session holds it, so the list's own
      // conditions read them as they read the session's.
      conn.exec(
          "CREATE TABLE session_list_count (key TEXT PRIMARY KEY, month, modality, status, payment_status, "
          "billing_status, email_status, n INTEGER NOT NULL);");
      conn.exec("INSERT INTO session_list_count " + std::string(kCountColumns) + " SELECT " + count_values("s") +
                ", COUNT(*) FROM session s WHERE s.patient_id IS NOT NULL GROUP BY 1;");
      conn.exec("CREATE TRIGGER session_list_count_insert AFTER INSERT ON session BEGIN " + add_one("NEW") + " END;");
      conn.exec("CREATE TRIGGER session_list_count_delete AFTER DELETE ON session BEGIN " + remove_one("OLD") +
                " END;");
      conn.exec(
          "CREATE TRIGGER session_list_count_update AFTER UPDATE OF patient_id, date_start, modality, status, "
          "payment_status, billing_status, email_status ON session WHEN (" +
          count_key("OLD") + ") IS NOT (" + count_key("NEW") +
          ") OR (OLD.patient_id IS NULL) != (NEW.patient_id IS NULL) BEGIN " + remove_one("OLD") + " " +
          add_one("NEW") + " END;");
      conn.exec("COMMIT;");
    } catch (...) {
      conn.exec("ROLLBACK;");
      throw;
    }
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Migration, std::string("session list counts failed: ") + e.what());
  }
}

}  // namespace tolvarek_desktop::db
