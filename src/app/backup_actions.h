#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "runtime/env.h"
#include "services/backup/entry.h"
#include "services/service_error.h"

// The backup steps that need the application state itself: where a backup takes its data from,
// and the restore that closes the vault around the swap.
namespace tolvarek_desktop::app {

// The user's home folder (where the invoices are).
using runtime::user_home_dir;

// The open vault, the live paths and the version, for the backup builders; "unknown path" when the
// home or the configuration folder is unknown.
services::TextResult<services::backup::BackupSources> backup_sources(AppState& state, runtime::AppHandle& app);

// The file or folder a backup was written to, as the page receives its path (lossy UTF-8).
struct WrittenBackupPath {
  std::string path;
};

// A portable `.tkbackup` written into `dest_dir` on the blocking pool: the file's path. While the
// vault is open the file also enters its registry of local backups (best effort: the file stays
// written when that fails). The failure text otherwise.
services::TextResult<WrittenBackupPath> create_local_backup(AppState& state, runtime::AppHandle& app,
                                                            const std::filesystem::path& dest_dir);
// The full backup folder built into `dest_dir` on the blocking pool: its path, or the failure text.
services::TextResult<WrittenBackupPath> create_full_backup(AppState& state, runtime::AppHandle& app,
                                                           const std::filesystem::path& dest_dir);

// Asks the open vault's backup worker for a backup now; refused with a text when no worker runs
// (the vault is locked).
services::TextResult<void> trigger_backup(const AppState& state);

// How long the restore waits for each background worker, and for the holders of a vault lease,
// to let go of the database.
inline constexpr std::chrono::seconds kWorkerStopWait{60};

// The refusal when a worker or a lease holder still uses the database; nothing was changed.
inline constexpr const char* kRestoreBusyText = "restauration impossible: une tâche de fond utilise encore la base";

// The page's event when a restore has closed the vault (it stays locked after the restore, whether
// the swap succeeded or not): {"reason": "restore", "restored": bool, "message": failure text or ""}.
inline constexpr std::string_view kVaultLockedEvent = "vault://locked";

// The swap of a restore: the real one (`backup::restore_full_backup`) unless a test installs another.
using RestoreSwap =
    std::function<void(const std::filesystem::path& backup, std::string_view password,
                       const services::backup::LiveLayout& layout, const std::optional<db::MasterKey>& live_key)>;
// Replaces the swap of every later restore; an empty function puts the real one back.
void install_restore_swap(RestoreSwap swap);

// Waits for the vault's lease holders (refusing new ones), closes the vault, waits for every worker, restores
// `backup` (an artifact folder or a `.tkbackup` file) with `password` and leaves the vault locked. The
// {"restored": true} record, or the failure text.
services::TextResult<tolvarek_types::BackupRestored> perform_locked_restore(
    AppState& state, runtime::AppHandle& app, const std::filesystem::path& backup, std::string_view password,
    std::chrono::milliseconds worker_wait = kWorkerStopWait);

// A portable `.tkbackup` file: its frame checked while the vault is still as it was, then
// perform_locked_restore reading the archive in place from the file.
services::TextResult<tolvarek_types::BackupRestored> restore_backup_file(AppState& state, runtime::AppHandle& app,
                                                                         const std::filesystem::path& file,
                                                                         std::string_view password);

// The remote copy of the open vault (services::backup::push_remote_backup with this state's
// handles and sources): the new snapshot's id, or the failure text.
services::TextResult<tolvarek_types::RemoteBackupCreated> push_remote_backup(
    AppState& state, runtime::AppHandle& app, const services::backup::RemoteTimeouts& timeouts = {});

// Download and digest check (services::backup), the password checked while the vault is open,
// then perform_locked_restore from the downloaded file. Failure texts as results.
services::TextResult<tolvarek_types::BackupRestored> restore_remote_backup(
    AppState& state, runtime::AppHandle& app, const std::string& snapshot_id, std::string_view password,
    const services::backup::RemoteTimeouts& timeouts = {});
// Refused outside the first run, before any request.
services::TextResult<tolvarek_types::BackupRestored> restore_from_cloud_onboarding(AppState& state,
                                                                                   runtime::AppHandle& app,
                                                                                   const std::string& snapshot_id,
                                                                                   std::string_view password);

// The rollback of a swap an earlier process left half done, before anything opens the database.
void recover_interrupted_restore(const std::string& db_path);

// The vault's state for the start screen ("first_run", "ready", ...), once a swap an earlier
// process left half done is rolled back. Under the vault lock: a restore swapping right now
// holds it, and is not interrupted.
std::string_view check_database_state(const AppState& state);

// Shows the folder of the vault's files in the file manager; the failure text, or nothing.
std::optional<std::string> open_vault_folder(const AppState& state, runtime::AppHandle& app);

}  // namespace tolvarek_desktop::app
