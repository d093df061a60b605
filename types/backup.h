#pragma once

// The backup records the page receives: the registry's local backups, the remote snapshots, and the
// replies of a restore and of a remote backup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "types/record.h"

namespace tolvarek_types {

enum class BackupState { Idle, Running, Error, Disabled };
// "idle", "running", "error" or "disabled".
std::string_view to_text(BackupState state);

// What each backup takes.
struct BackupInclude {
  bool db = true;
  bool invoices = true;
  bool attachments = true;
};
template <>
struct Record<BackupInclude> {
  static constexpr std::string_view name = "BackupInclude";
  static constexpr auto fields =
      std::tuple{json::field("db", &BackupInclude::db), json::field("invoices", &BackupInclude::invoices),
                 json::field("attachments", &BackupInclude::attachments)};
};

}  // namespace tolvarek_types

namespace tolvarek_types::json {
template <>
struct Writer<BackupState> {
  static nlohmann::ordered_json write(BackupState v) { return std::string(to_text(v)); }
};
}  // namespace tolvarek_types::json

namespace tolvarek_types {

// What the page sees of the backups: the worker's events and get_backup_status. Written only.
struct BackupStatus {
  BackupState state = BackupState::Idle;
  std::optional<double> progress;
  std::optional<std::uint64_t> last_backup_at;
  std::optional<std::string> last_backup_type;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> next_backup_at;
  BackupInclude include;
  bool auto_enabled = true;
};
template <>
struct Record<BackupStatus> {
  static constexpr std::string_view name = "BackupStatus";
  static constexpr auto fields = std::tuple{json::field("state", &BackupStatus::state),
                                            json::field("progress", &BackupStatus::progress),
                                            json::field("last_backup_at", &BackupStatus::last_backup_at),
                                            json::field("last_backup_type", &BackupStatus::last_backup_type),
                                            json::field("last_error", &BackupStatus::last_error),
                                            json::field("next_backup_at", &BackupStatus::next_backup_at),
                                            json::field("include", &BackupStatus::include),
                                            json::field("auto_enabled", &BackupStatus::auto_enabled)};
};

// The settings tab's include flags, in alphabetical order as get_backup_config sends them.
struct BackupConfigInclude {
  bool attachments = true;
  bool db = true;
  bool invoices = true;
};
template <>
struct Record<BackupConfigInclude> {
  static constexpr std::string_view name = "BackupConfigInclude";
  static constexpr auto fields =
      std::tuple{json::field("attachments", &BackupConfigInclude::attachments),
                 json::field("db", &BackupConfigInclude::db), json::field("invoices", &BackupConfigInclude::invoices)};
};

struct BackupSchedule {
  bool auto_enabled = true;
  bool cloud_auto_enabled = true;
  std::uint32_t interval_hours = 24;
};
template <>
struct Record<BackupSchedule> {
  static constexpr std::string_view name = "BackupSchedule";
  static constexpr auto fields = std::tuple{json::field("auto_enabled", &BackupSchedule::auto_enabled),
                                            json::field("cloud_auto_enabled", &BackupSchedule::cloud_auto_enabled),
                                            json::field("interval_hours", &BackupSchedule::interval_hours)};
};

// The schedule, include flags and last/next backup times, keys in alphabetical order.
struct BackupConfig {
  BackupConfigInclude include;
  std::optional<std::uint64_t> last_backup_at;
  std::optional<std::string> last_backup_type;
  std::optional<std::uint64_t> next_backup_at;
  BackupSchedule schedule;
};
template <>
struct Record<BackupConfig> {
  static constexpr std::string_view name = "BackupConfig";
  static constexpr auto fields = std::tuple{
      json::field("include", &BackupConfig::include), json::field("last_backup_at", &BackupConfig::last_backup_at),
      json::field("last_backup_type", &BackupConfig::last_backup_type),
      json::field("next_backup_at", &BackupConfig::next_backup_at), json::field("schedule", &BackupConfig::schedule)};
};

// A registry row as the page lists it: the row's fields, then whether its file is there.
struct LocalBackupView {
  std::string id;
  std::string kind;  // "managed" | "portable"
  std::int64_t created_at = 0;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::string location;
  std::string reason;  // "scheduled" | "manual" | "event"
  std::string app_version;
  std::int64_t db_schema_version = 0;
  bool present = false;
};
template <>
struct Record<LocalBackupView> {
  static constexpr std::string_view name = "LocalBackupView";
  static constexpr auto fields = std::tuple{json::field("id", &LocalBackupView::id),
                                            json::field("kind", &LocalBackupView::kind),
                                            json::field("created_at", &LocalBackupView::created_at),
                                            json::field("size_bytes", &LocalBackupView::size_bytes),
                                            json::field("sha256", &LocalBackupView::sha256),
                                            json::field("location", &LocalBackupView::location),
                                            json::field("reason", &LocalBackupView::reason),
                                            json::field("app_version", &LocalBackupView::app_version),
                                            json::field("db_schema_version", &LocalBackupView::db_schema_version),
                                            json::field("present", &LocalBackupView::present)};
};

// One snapshot known to the remote backup service.
struct RemoteSnapshot {
  std::string snapshot_id;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string created_at;
};
template <>
struct Record<RemoteSnapshot> {
  static constexpr std::string_view name = "RemoteSnapshot";
  static constexpr auto fields = std::tuple{
      json::field("snapshot_id", &RemoteSnapshot::snapshot_id), json::field("size_bytes", &RemoteSnapshot::size_bytes),
      json::field("sha256", &RemoteSnapshot::sha256), json::field("created_at", &RemoteSnapshot::created_at)};
};

// A restore's reply once the vault is replaced (and left locked).
struct BackupRestored {
  bool restored = true;
};
template <>
struct Record<BackupRestored> {
  static constexpr std::string_view name = "BackupRestored";
  static constexpr auto fields = std::tuple{json::field("restored", &BackupRestored::restored)};
};

// A backup file whose password was checked before a restore: its date (UNIX seconds, from its
// manifest) and the file's size in bytes, for the confirmation to name.
struct CheckedBackup {
  std::uint64_t created_at = 0;
  std::uint64_t size_bytes = 0;
};
template <>
struct Record<CheckedBackup> {
  static constexpr std::string_view name = "CheckedBackup";
  static constexpr auto fields = std::tuple{json::field("created_at", &CheckedBackup::created_at),
                                            json::field("size_bytes", &CheckedBackup::size_bytes)};
};

// The snapshot a remote backup created.
struct RemoteBackupCreated {
  std::string snapshot_id;
};
template <>
struct Record<RemoteBackupCreated> {
  static constexpr std::string_view name = "RemoteBackupCreated";
  static constexpr auto fields = std::tuple{json::field("snapshot_id", &RemoteBackupCreated::snapshot_id)};
};

// One file or folder a restore's swap replaces: its name in the rollback folder, its live path,
// whether it is a folder and whether it existed before the swap.
struct RestoreTarget {
  bool dir = false;
  bool existed = false;
  std::string live;
  std::string saved;
};
template <>
struct Record<RestoreTarget> {
  static constexpr std::string_view name = "RestoreTarget";
  static constexpr bool keys_sorted = true;
  static constexpr auto fields =
      std::tuple{json::field("dir", &RestoreTarget::dir), json::field("existed", &RestoreTarget::existed),
                 json::field("live", &RestoreTarget::live), json::field("saved", &RestoreTarget::saved)};
};

// The marker ("restore.marker") that makes a rollback copy authoritative while a swap runs; the
// next start puts its targets back. Keys sorted, as every marker has been written.
struct RestoreMarker {
  std::vector<RestoreTarget> targets;
  std::int64_t version = 1;
};
template <>
struct Record<RestoreMarker> {
  static constexpr std::string_view name = "RestoreMarker";
  static constexpr bool keys_sorted = true;
  static constexpr auto fields =
      std::tuple{json::field("targets", &RestoreMarker::targets), json::field("version", &RestoreMarker::version)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::BackupInclude);
extern template struct ::tolvarek_types::json::Writer<tolvarek_types::BackupStatus>;
TOLVAREK_EXTERN_RECORD(tolvarek_types::BackupConfigInclude);
TOLVAREK_EXTERN_RECORD(tolvarek_types::BackupSchedule);
TOLVAREK_EXTERN_RECORD(tolvarek_types::BackupConfig);
TOLVAREK_EXTERN_RECORD(tolvarek_types::LocalBackupView);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RemoteSnapshot);
TOLVAREK_EXTERN_RECORD(tolvarek_types::BackupRestored);
TOLVAREK_EXTERN_RECORD(tolvarek_types::CheckedBackup);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RemoteBackupCreated);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RestoreTarget);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RestoreMarker);
