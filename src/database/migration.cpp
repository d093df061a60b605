#include "database/migration.h"

#include <string>

#include "database/session_start.h"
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
  ensure_session_stats_counts(conn);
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

namespace {

// What session row `row` (s, NEW or OLD) gives session_stats_count. The amount rules only ever
// compare an amount with 0, so a session's own amount (billed, else copied from its tariff) is
// kept as its sign; without one, the tariff is kept instead, its current amount being read when
// the counts are.
std::string own_amount(std::string_view row) {
  const std::string r(row);
  return "COALESCE(" + r + ".billed_amount_minor, " + r + ".tariff_amount_minor)";
}

std::string amount_sign(std::string_view row) {
  const std::string own = own_amount(row);
  return "(CASE WHEN " + own + " IS NULL THEN NULL WHEN " + own + " > 0 THEN 1 WHEN " + own +
         " = 0 THEN 0 ELSE -1 END)";
}

std::string tariff_ref(std::string_view row) {
  return "(CASE WHEN " + own_amount(row) + " IS NULL THEN " + std::string(row) + ".tariff_id END)";
}

// 1 while the session's patient exists and is not soft-deleted, else 0.
std::string patient_alive(std::string_view row) {
  return "EXISTS (SELECT 1 FROM patient WHERE id = " + std::string(row) + ".patient_id AND deleted_at IS NULL)";
}

std::string start_of(std::string_view row) {
  std::string out(kSessionStartSql);
  const std::string from = "s.date_start";
  const std::string to = std::string(row) + ".date_start";
  for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
    out.replace(at, from.size(), to);
  }
  return out;
}

// Only sessions with a patient and a start that reads are counted: the others are never held.
std::string stats_counted(std::string_view row) {
  return "(" + std::string(row) + ".patient_id IS NOT NULL AND " + start_of(row) + " IS NOT NULL)";
}

std::string stats_key(std::string_view row, const std::string& alive) {
  const std::string r(row);
  return "quote(" + r + ".status) || ',' || quote(" + r + ".payment_status) || ',' || quote(" + amount_sign(row) +
         ") || ',' || quote(" + tariff_ref(row) + ") || ',' || (" + alive + ")";
}

constexpr std::string_view kStatsColumns = "(key, status, payment_status, amount_sign, tariff_id, alive, n)";

std::string stats_values(std::string_view row, const std::string& alive) {
  const std::string r(row);
  return stats_key(row, alive) + ", " + r + ".status, " + r + ".payment_status, " + amount_sign(row) + ", " +
         tariff_ref(row) + ", (" + alive + ")";
}

std::string stats_add_one(std::string_view row) {
  return "INSERT INTO session_stats_count " + std::string(kStatsColumns) + " SELECT " +
         stats_values(row, patient_alive(row)) + ", 1 AS n WHERE " + stats_counted(row) +
         " ON CONFLICT(key) DO UPDATE SET n = n + 1;";
}

std::string stats_remove_one(std::string_view row) {
  const std::string key = stats_key(row, patient_alive(row));
  return "UPDATE session_stats_count SET n = n - 1 WHERE " + stats_counted(row) + " AND key = " + key +
         "; DELETE FROM session_stats_count WHERE key = " + key + " AND n < 1;";
}

// Moves the counted sessions of patient `id` from the groups of `was_alive` to those of
// `now_alive` (each "0" or "1" or an expression of them).
std::string stats_move_patient(const std::string& id, const std::string& was_alive, const std::string& now_alive) {
  const auto moved = [&](const std::string& alive, std::string_view sign) {
    return "INSERT INTO session_stats_count " + std::string(kStatsColumns) + " SELECT " + stats_values("s", alive) +
           ", " + std::string(sign) + "COUNT(*) FROM session s WHERE s.patient_id = " + id + " AND " +
           stats_counted("s") + " GROUP BY 1 ON CONFLICT(key) DO UPDATE SET n = n + excluded.n;";
  };
  return moved(was_alive, "-") + " " + moved(now_alive, "") + " DELETE FROM session_stats_count WHERE n <= 0;";
}

}  // namespace

void ensure_session_stats_counts(Connection& conn) {
  try {
    {
      auto st = conn.prepare(
          "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'session_stats_count') OR "
          "(type = 'trigger' AND tbl_name = 'session' AND name IN ('session_stats_count_insert', "
          "'session_stats_count_delete', 'session_stats_count_update')) OR (type = 'trigger' AND tbl_name = "
          "'patient' AND name IN ('session_stats_count_patient_update', 'session_stats_count_patient_delete'))");
      if (st.step() && st.column_int64(0) == 6) return;
    }
    // Missing or partial (a rebuild of the session or patient table drops its triggers): made
    // again and counted from the sessions, in one transaction.
    conn.exec("BEGIN IMMEDIATE;");
    try {
      conn.exec(
          "DROP TRIGGER IF EXISTS session_stats_count_insert; DROP TRIGGER IF EXISTS session_stats_count_delete; "
          "DROP TRIGGER IF EXISTS session_stats_count_update; DROP TRIGGER IF EXISTS "
          "session_stats_count_patient_update; DROP TRIGGER IF EXISTS session_stats_count_patient_delete; "
          "DROP TABLE IF EXISTS session_stats_count;");
      conn.exec(
          "CREATE TABLE session_stats_count (key TEXT PRIMARY KEY, status, payment_status, amount_sign, tariff_id, "
          "alive INTEGER NOT NULL, n INTEGER NOT NULL);");
      conn.exec("INSERT INTO session_stats_count " + std::string(kStatsColumns) + " SELECT " +
                stats_values("s", patient_alive("s")) + ", COUNT(*) FROM session s WHERE " + stats_counted("s") +
                " GROUP BY 1;");
      conn.exec("CREATE TRIGGER session_stats_count_insert AFTER INSERT ON session BEGIN " + stats_add_one("NEW") +
                " END;");
      conn.exec("CREATE TRIGGER session_stats_count_delete AFTER DELETE ON session BEGIN " + stats_remove_one("OLD") +
                " END;");
      conn.exec(
          "CREATE TRIGGER session_stats_count_update AFTER UPDATE OF patient_id, date_start, status, payment_status, "
          "billed_amount_minor, tariff_amount_minor, tariff_id ON session WHEN " +
          stats_counted("OLD") + " != " + stats_counted("NEW") + " OR (" + stats_key("OLD", patient_alive("OLD")) +
          ") IS NOT (" + stats_key("NEW", patient_alive("NEW")) + ") BEGIN " + stats_remove_one("OLD") + " " +
          stats_add_one("NEW") + " END;");
      conn.exec(
          "CREATE TRIGGER session_stats_count_patient_update AFTER UPDATE OF deleted_at ON patient WHEN "
          "(OLD.deleted_at IS NULL) != (NEW.deleted_at IS NULL) BEGIN " +
          stats_move_patient("NEW.id", "OLD.deleted_at IS NULL", "NEW.deleted_at IS NULL") + " END;");
      // Before the row goes, so that the sessions still naming it are counted as a missing
      // patient's, as their own deletion will read them.
      conn.exec(
          "CREATE TRIGGER session_stats_count_patient_delete BEFORE DELETE ON patient WHEN OLD.deleted_at IS NULL "
          "BEGIN " +
          stats_move_patient("OLD.id", "1", "0") + " END;");
      conn.exec("COMMIT;");
    } catch (...) {
      conn.exec("ROLLBACK;");
      throw;
    }
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Migration, std::string("session stats counts failed: ") + e.what());
  }
}

}  // namespace tolvarek_desktop::db
