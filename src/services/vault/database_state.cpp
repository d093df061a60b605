/*
 * Classifies a vault from the presence of its database, key files and sentinel, and from the
 * database's size, without opening any of them. The sentinel settles the case of a database that
 * has a key but is smaller than 4096 bytes.
 */
#include "services/vault/database_state.h"

#include <fstream>
#include <system_error>

#include "database/key_files/mkw_file.h"
#include "database/legacy.h"
#include "logging/log.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

std::string_view to_text(DatabaseState state) {
  switch (state) {
    case DatabaseState::FirstRun: return "first_run";
    case DatabaseState::Corrupted: return "corrupted";
    case DatabaseState::VaultMissing: return "vault_missing";
    case DatabaseState::Inconsistent: return "inconsistent";
    case DatabaseState::Ready: return "ready";
  }
  return "corrupted";
}

fs::path sentinel_path(const fs::path& db_path) { return db_path.parent_path() / kSentinelName; }

bool file_exists(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // Errors count as absence, and since status follows links, a dangling link is absent too.
  return !ec && fs::exists(st);
}

DatabaseState check_database_state_logic(const fs::path& db_path) {
  fs::path sentinel = sentinel_path(db_path);
  const bool has_key = file_exists(db::mkw_path_for_db(db_path)) || file_exists(db::salt_path_for_db(db_path));
  if (!file_exists(db_path)) {
    if (has_key) return DatabaseState::VaultMissing;
    if (file_exists(sentinel)) {
      std::error_code ignored;
      // Left in place, an old sentinel would later make a tiny database look ready.
      fs::remove(sentinel, ignored);
    }
    return DatabaseState::FirstRun;
  }
  std::error_code ec;
  auto size = fs::file_size(db_path, ec);
  if (ec || size == 0) return DatabaseState::Corrupted;
  if (!has_key) return DatabaseState::Corrupted;
  // With a key present, a 4095-byte database is Ready if the sentinel exists and Inconsistent
  // otherwise; at 4096 bytes the sentinel no longer matters.
  if (size >= 4096 || file_exists(sentinel)) return DatabaseState::Ready;
  return DatabaseState::Inconsistent;
}

void create_sentinel(const fs::path& db_path) {
  fs::path target = sentinel_path(db_path);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::error_code ec(errno, std::generic_category());
    TLOG_WARN("db", "failed to create sentinel file", {"error", ec.message()});
  }
}

}  // namespace tolvarek_desktop::services::vault
