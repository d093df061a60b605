#pragma once

// The entry of the vault: first run, unlock, lock, password, its files, the busy guard.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `save_master_password`, `unlock_database_internal`, the biometric unlock, `change_master_password`,
// the recovery code (`generate_recovery_code`, `get_recovery_status`, `unlock_with_recovery_code`,
// `reset_password_after_recovery`), `reset_database`, `check_database_state_logic`, `claim_vault`, the busy guard and
// the vault lock.
//
// One process per vault. Two processes on one vault each believe they own its journals, and the second one's opening
// replaces the `-wal` and `-shm` under the first. `services::vault::claim_vault` takes an exclusive `flock` on
// "<vault>.lock" beside the vault, shared by every holder in the process and never removed: the session holds it from
// the unlock (and the recovery unlock) to its close, and the operations that change the files of a locked vault hold
// it while they run (set-up, reset, restore; `check_database_state` rolls back an interrupted swap only under it).
// Another process is refused with "Ce coffre est déjà ouvert par une autre instance de Tolvarek." before it opens,
// narrows or rolls back anything. The vault's files are narrowed before the first connection opens: narrowing opens
// and closes each file, and any close of a file by the process drops the POSIX locks SQLite holds on it.
//
// A vault whose files are at fault. `check_database_state` answers "vault_missing" for a key file (".mkw" or a legacy
// ".salt") without its vault file, besides "first_run", "corrupted", "inconsistent" and "ready"; the unlock, the
// recovery unlock and the set-up refuse a vault in the "corrupted" or "vault_missing" state before they touch a file,
// and the unlock answers a key file that does not parse (`kKeyFileDamaged`) or a vault that a correctly unwrapped key
// does not open (`kVaultFileDamaged`) apart from a wrong password; a file of the vault or its folder that the process
// may not read or write is refused before any opening, on every road, with "Les fichiers du coffre ne sont pas
// lisibles : vérifiez leurs droits." (`kVaultFilesUnreadable`). Both unlocks narrow the files' modes before their
// first connection. The lock screen (`ui/src/screens/lock/VaultTrouble`) then says what is wrong and offers the
// newest online backup, a backup file, the data folder (`open_vault_folder`) and, last, the reset behind a
// confirmation that names what it deletes; the reset moves the key file aside (".mkw.old") and is allowed in those
// states and after an unlock that found damage (`unlock_found_damage`). The lock screen's states are one union
// (`ui/src/screens/lock/lockState`: the check failed, the files' trouble, their disagreement, the password or
// recovery form), moved by one reducer and drawn by one component each (`LockScreen`).
// - `src/services/vault/vault_files`: the vault's files (database, journals, key, backup settings and recovery files,
//   the search and semantic index folders), narrowed at every unlock, before its first connection, for vaults made by
//   older versions; the names narrowed are logged at info.
#include "services/vault/biometric_unlock.h"
#include "services/vault/database_state.h"
#include "services/vault/first_run.h"
#include "services/vault/lock_reset.h"
#include "services/vault/password.h"
#include "services/vault/unlock.h"
#include "services/vault/vault.h"
#include "services/vault/vault_busy_guard.h"
#include "services/vault/vault_claim.h"
#include "services/vault/vault_lock.h"
