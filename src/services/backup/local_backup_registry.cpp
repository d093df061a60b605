/*
 * Reads and writes the rows of `backup_records` on a connection the caller owns. Reads go through
 * row_to_record, which refuses a column of the wrong type instead of letting SQLite convert it.
 * Only rows are handled here: deleting or pruning leaves the backup files in place, and
 * prune_managed returns their locations to the caller.
 */
#include "services/backup/local_backup_registry.h"

namespace tolvarek_desktop::services::backup {

namespace {

// The order is a contract: row_to_record reads these columns by index 0 to 8 and insert_record
// binds them as ?1 to ?9, so a new column must be added in all three places.
constexpr const char* kColumns =
    "id, kind, created_at, size_bytes, sha256, location, reason, app_version, db_schema_version";

// Stricter than db::required_text (an integer or a blob is refused too, in its own text), so kept.
std::string text_column(db::Statement& stmt, int col) {
  if (stmt.column_type(col) != db::Statement::ValueType::Text)
    throw db::SqlError(20, "Invalid column type at index " + std::to_string(col));
  return stmt.column_text(col);
}

// Checked first because SQLite would turn a NULL or a text without digits into 0 without an error.
std::int64_t int_column(db::Statement& stmt, int col) {
  if (stmt.column_type(col) != db::Statement::ValueType::Integer)
    throw db::SqlError(20, "Invalid column type at index " + std::to_string(col));
  return stmt.column_int64(col);
}

BackupRecord row_to_record(db::Statement& stmt) {
  BackupRecord r;
  r.id = text_column(stmt, 0);
  r.kind = text_column(stmt, 1);
  r.created_at = int_column(stmt, 2);
  r.size_bytes = int_column(stmt, 3);
  r.sha256 = text_column(stmt, 4);
  r.location = text_column(stmt, 5);
  r.reason = text_column(stmt, 6);
  r.app_version = text_column(stmt, 7);
  r.db_schema_version = int_column(stmt, 8);
  return r;
}

}  // namespace

std::optional<BackupRecord> get_record(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(std::string("SELECT ") + kColumns + " FROM backup_records WHERE id = ?1");
  stmt.bind(1, id);
  // No row is a normal answer here, not an error.
  if (!stmt.step()) return std::nullopt;
  return row_to_record(stmt);
}

std::vector<BackupRecord> list_records(db::Connection& conn) {
  auto stmt = conn.prepare(std::string("SELECT ") + kColumns + " FROM backup_records ORDER BY created_at DESC");
  std::vector<BackupRecord> out;
  while (stmt.step()) out.push_back(row_to_record(stmt));
  return out;
}

std::int64_t count_managed(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM backup_records WHERE kind = 'managed'");
  // COUNT without GROUP BY gives one row even for an empty table, so the column can be read
  // without testing step.
  stmt.step();
  return stmt.column_int64(0);
}

void insert_record(db::Connection& conn, const BackupRecord& r) {
  auto stmt =
      conn.prepare(std::string("INSERT INTO backup_records (") + kColumns + ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  stmt.bind(1, r.id)
      .bind(2, r.kind)
      .bind(3, r.created_at)
      .bind(4, r.size_bytes)
      .bind(5, r.sha256)
      .bind(6, r.location)
      .bind(7, r.reason)
      .bind(8, r.app_version)
      .bind(9, r.db_schema_version);
  stmt.step();
}

void delete_record(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("DELETE FROM backup_records WHERE id = ?1");
  stmt.bind(1, id);
  stmt.step();
}

// With five managed rows and `keep` 3, the three newest are skipped and the two oldest are
// removed; `keep` 0 removes every managed row. Portable backups are left alone.
std::vector<std::string> prune_managed(db::Connection& conn, std::int64_t keep) {
  std::vector<std::string> ids;
  std::vector<std::string> locations;
  {
    // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. The block ends the SELECT
    // before the deletes change the table it reads.
    auto stmt = conn.prepare(
        "SELECT id, location FROM backup_records WHERE kind = 'managed' ORDER BY created_at DESC LIMIT -1 OFFSET ?1");
    stmt.bind(1, keep);
    while (stmt.step()) {
      ids.push_back(text_column(stmt, 0));
      locations.push_back(text_column(stmt, 1));
    }
  }
  for (const auto& id : ids) delete_record(conn, id);
  return locations;
}

}  // namespace tolvarek_desktop::services::backup
