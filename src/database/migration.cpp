#include "database/migration.h"

#include <cstdint>
#include <string>
#include <vector>

#include "database/row_reads.h"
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
  const auto [table, row, parent] = column_indexes(st, "table", "rowid", "parent");
  return "foreign key check failed: table " + st.column_text(table) + " row " + st.column_text(row) + " refers to " +
         st.column_text(parent);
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

// A group column's value over a session row (s, NEW or OLD), and whether the key quotes it:
// quote() keeps a NULL apart from the text 'NULL' and every value apart from its neighbours; a 0
// or 1 needs none.
struct GroupColumn {
  std::string sql;
  bool quoted = true;
};
using GroupColumns = std::vector<GroupColumn>;

// A table of session counts kept by triggers on session: one row per group of sessions, keyed by
// the values of the group's columns, with the group's size in n.
struct CountTable {
  std::string_view name;  // also the prefix of its triggers' names
  std::string_view create;
  std::string_view columns;          // as the inserts list them, n last
  std::string_view first_count;      // what a new group's n is selected as
  std::string_view emptied;          // when a group's row goes
  std::string_view updated_columns;  // the session columns an update of which may move a session
  std::string_view failure;          // what a failure to make it is reported as
  GroupColumns (*groups)(std::string_view row);
  std::string (*counted)(std::string_view row);  // whether the session is counted at all
  std::string (*moved)();                        // when an update moves a session, over OLD and NEW
};

std::string group_key(const GroupColumns& columns) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += " || ',' || ";
    out += c.quoted ? "quote(" + c.sql + ")" : c.sql;
  }
  return out;
}

// The key and then every group column, in the order of the table's columns.
std::string group_values(const GroupColumns& columns) {
  std::string out = group_key(columns);
  for (const auto& c : columns) out += ", " + c.sql;
  return out;
}

// Adds session row `row` to its group when it is counted.
std::string add_one(const CountTable& table, std::string_view row) {
  return "INSERT INTO " + std::string(table.name) + " " + std::string(table.columns) + " SELECT " +
         group_values(table.groups(row)) + ", " + std::string(table.first_count) + " WHERE " + table.counted(row) +
         " ON CONFLICT(key) DO UPDATE SET n = n + 1;";
}

// Takes session row `row` out of its group when it is counted; an emptied group's row goes.
std::string remove_one(const CountTable& table, std::string_view row) {
  const std::string key = group_key(table.groups(row));
  return "UPDATE " + std::string(table.name) + " SET n = n - 1 WHERE " + table.counted(row) + " AND key = " + key +
         "; DELETE FROM " + std::string(table.name) + " WHERE key = " + key + " AND " + std::string(table.emptied) +
         ";";
}

struct CountTrigger {
  std::string name;
  std::string_view table;  // the table it is on
  std::string definition;  // what follows CREATE TRIGGER <name>
};

// Makes the count table, its triggers on session (insert, delete, update), `others` and its counts
// again when any of them is missing or partial (a rebuild of a table drops its triggers), in one
// transaction.
void ensure_counts(Connection& conn, const CountTable& table, const std::vector<CountTrigger>& others) {
  const std::string name(table.name);
  const std::string add = add_one(table, "NEW");
  const std::string remove = remove_one(table, "OLD");
  std::vector<CountTrigger> triggers{{name + "_insert", "session", "AFTER INSERT ON session BEGIN " + add + " END;"},
                                     {name + "_delete", "session", "AFTER DELETE ON session BEGIN " + remove + " END;"},
                                     {name + "_update", "session",
                                      "AFTER UPDATE OF " + std::string(table.updated_columns) + " ON session WHEN " +
                                          table.moved() + " BEGIN " + remove + " " + add + " END;"}};
  triggers.insert(triggers.end(), others.begin(), others.end());
  try {
    {
      std::string present = "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = '" + name + "')";
      for (const auto& t : triggers) {
        present += " OR (type = 'trigger' AND tbl_name = '" + std::string(t.table) + "' AND name = '" + t.name + "')";
      }
      const auto objects = static_cast<std::int64_t>(triggers.size()) + 1;
      auto st = conn.prepare(present);
      if (st.step() && st.column_int64(0) == objects) return;
    }
    conn.exec("BEGIN IMMEDIATE;");
    try {
      std::string drop;
      for (const auto& t : triggers) drop += "DROP TRIGGER IF EXISTS " + t.name + "; ";
      conn.exec(drop + "DROP TABLE IF EXISTS " + name + ";");
      conn.exec(std::string(table.create) + ";");
      conn.exec("INSERT INTO " + name + " " + std::string(table.columns) + " SELECT " +
                group_values(table.groups("s")) + ", COUNT(*) FROM session s WHERE " + table.counted("s") +
                " GROUP BY 1;");
      for (const auto& t : triggers) conn.exec("CREATE TRIGGER " + t.name + " " + t.definition);
      conn.exec("COMMIT;");
    } catch (...) {
      conn.exec("ROLLBACK;");
      throw;
    }
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Migration, std::string(table.failure) + e.what());
  }
}

// A session's group in session_list_count: its start month and the states the list filters on;
// only sessions with a patient are counted.
GroupColumns list_groups(std::string_view row) {
  const std::string r(row);
  return {{"substr(" + r + ".date_start, 1, 7)"},
          {r + ".modality"},
          {r + ".status"},
          {r + ".payment_status"},
          {r + ".billing_status"},
          {r + ".email_status"}};
}

std::string list_counted(std::string_view row) { return std::string(row) + ".patient_id IS NOT NULL"; }

std::string list_moved() {
  return "(" + group_key(list_groups("OLD")) + ") IS NOT (" + group_key(list_groups("NEW")) +
         ") OR (OLD.patient_id IS NULL) != (NEW.patient_id IS NULL)";
}

// Untyped columns keep each value exactly as the session holds it, so the list's own conditions
// read them as they read the session's.
constexpr CountTable kListCounts{
    "session_list_count",
    "CREATE TABLE session_list_count (key TEXT PRIMARY KEY, month, modality, status, payment_status, "
    "billing_status, email_status, n INTEGER NOT NULL)",
    "(key, month, modality, status, payment_status, billing_status, email_status, n)",
    "1",
    "n <= 0",
    "patient_id, date_start, modality, status, payment_status, billing_status, email_status",
    "session list counts failed: ",
    list_groups,
    list_counted,
    list_moved};

}  // namespace

void ensure_session_list_counts(Connection& conn) { ensure_counts(conn, kListCounts, {}); }

namespace {

// A session's group in session_stats_count. The amount rules only ever compare an amount with 0,
// so a session's own amount (billed, else copied from its tariff) is kept as its sign; without
// one, the tariff is kept instead, its current amount being read when the counts are.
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

// `alive`: whether the patient counts as there, patient_alive or, while the patient row changes,
// "0" or "1" or an expression of them.
GroupColumns stats_groups_with(std::string_view row, const std::string& alive) {
  const std::string r(row);
  return {{r + ".status"}, {r + ".payment_status"}, {amount_sign(row)}, {tariff_ref(row)}, {"(" + alive + ")", false}};
}

GroupColumns stats_groups(std::string_view row) { return stats_groups_with(row, patient_alive(row)); }

// Only sessions with a patient and a start that reads are counted: the others are never held.
std::string stats_counted(std::string_view row) {
  return "(" + std::string(row) + ".patient_id IS NOT NULL AND " + session_start_of(row) + " IS NOT NULL)";
}

std::string stats_moved() {
  return stats_counted("OLD") + " != " + stats_counted("NEW") + " OR (" + group_key(stats_groups("OLD")) +
         ") IS NOT (" + group_key(stats_groups("NEW")) + ")";
}

constexpr CountTable kStatsCounts{
    "session_stats_count",
    "CREATE TABLE session_stats_count (key TEXT PRIMARY KEY, status, payment_status, amount_sign, tariff_id, "
    "alive INTEGER NOT NULL, n INTEGER NOT NULL)",
    "(key, status, payment_status, amount_sign, tariff_id, alive, n)",
    "1 AS n",
    "n < 1",
    "patient_id, date_start, status, payment_status, billed_amount_minor, tariff_amount_minor, tariff_id",
    "session stats counts failed: ",
    stats_groups,
    stats_counted,
    stats_moved};

// Moves the counted sessions of patient `id` from the groups of `was_alive` to those of
// `now_alive` (each "0" or "1" or an expression of them).
std::string stats_move_patient(const std::string& id, const std::string& was_alive, const std::string& now_alive) {
  const auto moved = [&](const std::string& alive, std::string_view sign) {
    return "INSERT INTO session_stats_count " + std::string(kStatsCounts.columns) + " SELECT " +
           group_values(stats_groups_with("s", alive)) + ", " + std::string(sign) +
           "COUNT(*) FROM session s WHERE s.patient_id = " + id + " AND " + stats_counted("s") +
           " GROUP BY 1 ON CONFLICT(key) DO UPDATE SET n = n + excluded.n;";
  };
  return moved(was_alive, "-") + " " + moved(now_alive, "") + " DELETE FROM session_stats_count WHERE n <= 0;";
}

}  // namespace

void ensure_session_stats_counts(Connection& conn) {
  // The patient's deletion moves its sessions before the row goes, so that the sessions still
  // naming it are counted as a missing patient's, as their own deletion will read them.
  ensure_counts(
      conn, kStatsCounts,
      {{"session_stats_count_patient_update", "patient",
        "AFTER UPDATE OF deleted_at ON patient WHEN (OLD.deleted_at IS NULL) != (NEW.deleted_at IS NULL) BEGIN " +
            stats_move_patient("NEW.id", "OLD.deleted_at IS NULL", "NEW.deleted_at IS NULL") + " END;"},
       {"session_stats_count_patient_delete", "patient",
        "BEFORE DELETE ON patient WHEN OLD.deleted_at IS NULL BEGIN " + stats_move_patient("OLD.id", "1", "0") +
            " END;"}});
}

}  // namespace tolvarek_desktop::db
