#pragma once

// The entry of backups: archive formats, local and remote backups, restore, the scheduled worker.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: the backup tab's `get_backup_status`, `get_backup_config`, `set_backup_config`, `list_local_backups`,
// `delete_local_backup`, `locate_backup`; `check_backup_destination` and `register_portable_backup`; the builds
// `build_full_backup_into` and `write_full_tkbackup`; the restores `restore_full_backup`, `check_backup_file`,
// `check_backup_password`, `check_backup_file_password`, `roll_back_interrupted_restore`; the remote
// `push_remote_backup`, `list_remote_backups`, `list_recoverable_backups`, `download_remote_backup`,
// `download_recoverable_backup`; the scheduled `BackupWorker`. The use cases answer results (backup_outcome: the
// folder's one exception boundary); the steps below them throw.
//
// - `src/services/backup/`: the formats and steps of a backup, each throwing `BackupError` with the text the page
//   shows, and the use cases over them answering results: `backup_outcome` (`as_result`, `on_blocking_pool`) is the
//   folder's one exception boundary, so that `app/` and `commands/` never catch. `encryptor` (BKZ1 archive,
//   AES-256-GCM), `archiver` (GNU tar, zstd level 3), `artifact` (manifest, `VACUUM INTO`, `build_full_backup`),
//   `tkbackup` (TKB1 container, `write_full_tkbackup`, `read_container_head`). A build streams: tar of the snapshot
//   and of the invoices where they are → one zstd frame → AES-GCM → the file (`runtime::AtomicFileWriter`), digests
//   taken on the way; the manifest and the archive header, whose lengths are known first, are written over their
//   places at the end. A restore (`restore`) reads an artifact folder or a `.tkbackup` file in place (never unpacked
//   first): the password, the archive authenticated whole, then decrypted, decompressed and extracted in one stream
//   by `restore_extract` (hardened extraction checked on the raw tar headers, files written with
//   `runtime::write_all`), checked by `restore_verify` (digests, the staged database's integrity), swapped by
//   `restore_swap` (the crash-safe swap with its marked rollback folder; the staged database and invoices are moved
//   in when on the live files' file system, and only the files placed are flushed, never the whole file system).
//   `manifest` and `backup_settings_store` (the encrypted `.bkm` settings store, `BackupStatus`),
//   `local_backup_registry` (the `backup_records` of the local backups written), `worker` (the scheduled backup
//   thread), `remote_client`, `remote_auth`, `enrollment` and `recovery_client` (the remote backup service),
//   `remote_backup` (its use cases: the push, the signed and recovery listings, the downloads a remote restore starts
//   from), `backup_service` (the use cases of the tab), `backup_password_check` (`check_backup_file_password`: a
//   `.tkbackup` file's frame, manifest and password checked before a restore closes the vault, the archive never
//   read, nothing changed). Neither way of the remote service holds a container in memory: the push sends it from its
//   file (`HttpRequest::body_file`), the remote restores write the download to a file of a private folder as it
//   arrives (`HttpRequest::response_file`; a failed or cut-off transfer leaves no file), check its digest reading it
//   back, and restore from that file.
// - `types/backup.h`: the backup records the page receives (`BackupStatus` with `BackupInclude`, also the settings
//   store's include flags; `BackupConfig`, `LocalBackupView`, `RemoteSnapshot`, `BackupRestored`, `CheckedBackup`,
//   `RemoteBackupCreated`) and the swap's marker file (`RestoreMarker`, keys sorted).
// - `src/app/backup_actions`: what needs the application state: the sources of a backup, the local and full backups
//   (written by `write_portable_backup` and `write_full_backup`, the local one then entered in the registry of the
//   open vault), the worker's trigger, the restore that
//   locks the vault and waits for every worker before the swap (`perform_locked_restore`, which the file and remote
//   restores end in, the remote ones after `services/backup`'s download), and the rollback of an interrupted swap run
//   before anything opens the vault (`check_database_state` runs it under the vault lock).
// - `src/commands/backup.cpp`: the seventeen backup commands (`check_backup_password` among them);
//   `ui/src/screens/backup/`: the settings tab; `ui/src/shared/backup/`: the restore dialog (password, its check
//   for a backup file, the confirmation naming the backup, the restore), shared by the settings tab and the lock
//   screen, and the first-run restore of the lock screen.
//
// The restore. `perform_locked_restore` drains the leases and the e-mail jobs, takes the session out through
// `AppState::lock`, awaits the workers and swaps the files with the slot left free and `AppState::restoring` set
// (`RestoringMark`): the commands that read the slot without a lease (`trigger_backup`, `trigger_calendar_sync`,
// `open_file_path`, the diagnostics) answer "locked" at once, `open_session` refuses meanwhile, and the unlocks wait
// on the vault lock. Once it has ended, whatever its outcome, it emits "vault://locked" {reason, restored, message}:
// the page (`RootLayout`) shows the unlock form at once, drops every record it read (`clearRecordsOnLock`) and says
// on the lock screen how the restore ended. `app::install_restore_swap` replaces the swap in tests.
// - Backups written where the practitioner asked (`create_local_backup`, `create_full_backup`) go only into the
//   absolute path of an existing folder (`check_backup_destination`); anything else is refused in French before
//   anything is made.
// - A failed managed backup is kept in memory per vault (`record_managed_backup_failure`) until the next success:
//   `get_backup_status` answers "error" with its `last_error`, which the backup tab shows in French. The worker's
//   start removes the temporary files of the managed folder and lists a complete backup of ours that the registry
//   lost (`tidy_managed_folder`).
#include "services/backup/backup_outcome.h"
#include "services/backup/backup_password_check.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_sources.h"
#include "services/backup/backup_staging.h"
#include "services/backup/live_layout.h"
#include "services/backup/remote_backup.h"
#include "services/backup/remote_timeouts.h"
#include "services/backup/restore.h"
#include "services/backup/worker.h"
