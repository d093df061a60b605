/*
 * Carries out the backup tab's requests and turns failures into results. Settings and status come
 * from the encrypted store beside the vault, opened with a key derived from the master key, while
 * the list of portable backups lives in database rows reached through with_connection. Writing a
 * portable backup and registering it are separate calls: write_portable_backup yields the file and
 * its time, which register_portable_backup then records. The destination and interval checks stand
 * alone, so callers run them before the calls that depend on them.
 */
#include "services/backup/backup_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "crypto/uuid.h"
#include "database/master_key.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_error.h"
#include "services/backup/backup_outcome.h"
#include "services/backup/backup_settings_store.h"
#include "services/backup/local_backup_registry.h"
#include "services/backup/tkbackup.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// Follows links and accepts any kind of file, a folder included. A path that cannot be examined,
// for instance for lack of permission, counts as absent.
bool file_present(const std::string& location) {
  struct stat st {};
  return ::stat(location.c_str(), &st) == 0;
}

}  // namespace

// The inner catch gives the text of a failed key or store read; the outer one marks what the pool
// itself throws with "join: ".
TextResult<BackupStatus> get_backup_status(const db::Database& db, const std::string& db_path) {
  try {
    return runtime::run_blocking([&]() -> TextResult<BackupStatus> {
      try {
        db::MasterKey key = db.master_key();
        BackupStatus status = status_from(load_manifest_for_state(key.bytes(), db_path));
        // A remembered failure of a managed backup overrides the state but leaves the last and
        // next backup times from the store in place.
        if (auto failure = managed_backup_failure(db_path)) {
          status.state = BackupState::Error;
          status.last_error = std::move(*failure);
        }
        return status;
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return "join: " + std::string(e.what());
  }
}

TextResult<BackupConfig> get_backup_config(const db::Database& db, const std::string& db_path) {
  try {
    return runtime::run_blocking([&]() -> TextResult<BackupConfig> {
      try {
        db::MasterKey key = db.master_key();
        Manifest m = load_manifest_for_state(key.bytes(), db_path);
        BackupConfig out;
        out.include = {m.include.attachments, m.include.db, m.include.invoices};
        out.last_backup_at = m.last_backup_at;
        out.last_backup_type = m.last_backup_type;
        out.next_backup_at = next_backup_at(m);
        // The order here differs from the stored schedule, which set_backup_config fills as auto,
        // interval, cloud. Both lists are positional, so neither can be pasted over the other.
        out.schedule = {m.schedule.auto_enabled, m.schedule.cloud_auto_enabled, m.schedule.interval_hours};
        return out;
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return "join: " + std::string(e.what());
  }
}

// Returns the refusal text, or nothing when the folder is acceptable. The error_code overload
// makes a folder that cannot be examined a refusal instead of an exception.
std::optional<std::string> check_backup_destination(const std::filesystem::path& dest_dir) {
  std::error_code ec;
  // A NUL would end the path early for the system: "/home\0/x" names "/home".
  if (!dest_dir.is_absolute() || dest_dir.native().find('\0') != std::string::npos ||
      !std::filesystem::is_directory(dest_dir, ec)) {
    return std::string(kBackupDestinationRefusal);
  }
  return std::nullopt;
}

// The accepted values are half a day, a day and a week (7 x 24 = 168).
std::optional<ServiceError> check_interval(std::uint32_t interval_hours) {
  if (interval_hours == 12 || interval_hours == 24 || interval_hours == 168) return std::nullopt;
  return ServiceError::validation_field("interval_hours", "fréquence non autorisée");
}

// Replaces the schedule and keeps the rest of the stored record. The interval is saved as given,
// so check_interval must have accepted it beforehand. Each failing step returns its own operation
// name; the outer catch covers what the inner ones do not, such as a throw from master_key().
Checked<void> set_backup_config(const db::Database& db, const std::string& db_path, bool auto_enabled,
                                std::uint32_t interval_hours, bool cloud_auto_enabled) {
  try {
    return runtime::run_blocking([&]() -> Checked<void> {
      db::MasterKey master = db.master_key();
      std::optional<BackupKey> key;
      try {
        key.emplace(derive_backup_key(master.bytes()));
      } catch (const std::exception& e) {
        return ServiceError::internal_op("derive_backup_key", e.what());
      }
      // Held from load to save, so that record_last_backup cannot slip in between and have its new
      // time overwritten. The key is derived before this, which keeps that work outside the lock.
      std::lock_guard lock(store_write_mutex());
      ManifestStore store(bkm_path_for_db(db_path));
      std::optional<Manifest> current;
      try {
        current = store.load(key->bytes().bytes());
      } catch (const std::exception& e) {
        // Returning here keeps a store that fails to load from being replaced by a fresh record;
        // only an absent one leads to init_manifest.
        return ServiceError::internal_op("load_manifest", e.what());
      }
      Manifest record = current ? *current : BackupEngine::init_manifest();
      record.schedule = {auto_enabled, interval_hours, cloud_auto_enabled};
      try {
        store.save(record, key->bytes().bytes());
      } catch (const std::exception& e) {
        return ServiceError::internal_op("save_manifest", e.what());
      }
      return {};
    });
  } catch (const std::exception& e) {
    return ServiceError::internal_op("set_backup_config", e.what());
  }
}

Checked<std::vector<LocalBackupView>> list_local_backups(const db::Database& db) {
  return with_connection<std::vector<LocalBackupView>>(
      "list_local_backups", db, [](db::Connection& conn) -> Checked<std::vector<LocalBackupView>> {
        std::vector<LocalBackupView> out;
        for (auto& r : list_records(conn)) {
          // Must be computed before the braces below move r.location away.
          const bool present = file_present(r.location);
          out.push_back({std::move(r.id), std::move(r.kind), r.created_at, r.size_bytes, std::move(r.sha256),
                         std::move(r.location), std::move(r.reason), std::move(r.app_version), r.db_schema_version,
                         present});
        }
        return out;
      });
}

// Three outcomes besides success: the query's own error, not found when no row has this id, and a
// validation error when the row exists but its file is gone.
Checked<std::string> locate_backup(const db::Database& db, const std::string& id) {
  auto record = with_connection<std::optional<BackupRecord>>(
      "reveal_backup", db,
      [&](db::Connection& conn) -> Checked<std::optional<BackupRecord>> { return get_record(conn, id); });
  if (!record) return record.error();
  if (!record.value()) return ServiceError::not_found_resource("backup", std::string_view("record"));
  if (!file_present(record.value()->location)) return ServiceError::validation_field("location", "fichier introuvable");
  return record.value()->location;
}

// Forgets the row even when the file cannot be removed; that failure is only logged. An unknown id
// skips the file step and still reaches delete_record.
Checked<void> delete_local_backup(const db::Database& db, const std::string& id) {
  return with_connection<void>("delete_local_backup", db, [&](db::Connection& conn) -> Checked<void> {
    std::optional<BackupRecord> record = get_record(conn, id);
    if (record) {
      // Only a backup file of ours is removed; anything else the row points at is left alone.
      struct stat st {};
      const fs::path location(record->location);
      std::string error;
      // lstat does not follow links, so a symbolic link fails the regular-file test and is kept,
      // even if its name ends in ".tkbackup".
      if (::lstat(location.c_str(), &st) != 0) {
        error = std::error_code(errno, std::generic_category()).message();
      } else if (!S_ISREG(st.st_mode) || location.extension() != ".tkbackup") {
        error = "not a backup file";
      } else if (::unlink(location.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category()).message();
      }
      if (!error.empty())
        TLOG_WARN("backup",
                  "delete_local_backup: échec suppression fichier (best-effort, ligne registre tout de même oubliée)",
                  {"path", record->location}, {"error", error});
    }
    delete_record(conn, id);
    return {};
  });
}

// The time is taken once, before the pool runs, so the file and the value handed back for the
// registry agree.
TextResult<PortableBackup> write_portable_backup(const BackupSources& sources, const fs::path& dest_dir) {
  const std::uint64_t created_at = unix_now();
  auto written = on_blocking_pool([&] { return write_full_tkbackup(sources, dest_dir, created_at); });
  if (!written) return written.error();
  PortableBackup out{std::move(written.value()), created_at, {}};
  // Read from out.file because written's value has already been moved from.
  out.path = lossy_utf8(out.file.path.string());
  TLOG_INFO("backup", "create_local_backup completed", {"path", out.path});
  return out;
}

TextResult<FullBackup> write_full_backup(const BackupSources& sources, const fs::path& dest_dir) {
  auto built = on_blocking_pool([&] { return WrittenBackup{build_full_backup_into(sources, dest_dir)}; });
  if (!built) return built.error();
  std::string path = lossy_utf8(built.value().path.string());
  TLOG_INFO("backup", "create_full_backup completed", {"path", path});
  return FullBackup{std::move(path)};
}

// The id is new on each call, so it does not by itself prevent registering the same file twice.
// The schema version is this build's constant, not a value read from the file.
Checked<void> register_portable_backup(const db::Database& db, const WrittenBackup& written, std::uint64_t created_at,
                                       const std::string& app_version) {
  BackupRecord record;
  record.id = crypto::random_uuid_v4();
  record.kind = "portable";
  record.created_at = static_cast<std::int64_t>(created_at);
  record.size_bytes = static_cast<std::int64_t>(written.size);
  record.sha256 = written.sha256;
  record.location = lossy_utf8(written.path.string());
  record.reason = "manual";
  record.app_version = app_version;
  record.db_schema_version = kDbSchemaVersion;
  return with_connection<void>("create_local_backup", db, [&](db::Connection& conn) -> Checked<void> {
    insert_record(conn, record);
    return {};
  });
}

}  // namespace tolvarek_desktop::services::backup
