#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"

namespace tolvarek_desktop::services::backup {

// One row of `backup_records`: a local backup file the application wrote.
struct BackupRecord {
  std::string id;
  std::string kind;  // "managed" | "portable"
  std::int64_t created_at = 0;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::string location;
  std::string reason;  // "scheduled" | "manual" | "event"
  std::string app_version;
  std::int64_t db_schema_version = 0;
};

// Every call throws db::SqlError on a SQL failure (NULL or mistyped columns included).
std::optional<BackupRecord> get_record(db::Connection& conn, const std::string& id);
std::vector<BackupRecord> list_records(db::Connection& conn);
std::int64_t count_managed(db::Connection& conn);
void insert_record(db::Connection& conn, const BackupRecord& record);
void delete_record(db::Connection& conn, const std::string& id);
// Removes the rows of the managed backups beyond the `keep` newest; their locations, newest first.
std::vector<std::string> prune_managed(db::Connection& conn, std::int64_t keep);

}  // namespace tolvarek_desktop::services::backup
