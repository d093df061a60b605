#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "crypto/argon2id.h"
#include "crypto/secure_buffer.h"
#include "database/database.h"
#include "database/master_key.h"

namespace tolvarek_desktop::db {

// Vaults of earlier versions: the SQLCipher key was Argon2id(password, .salt) directly. This
// module opens them and converts them once to the wrapped-master-key scheme, crash-safely.
// Every error is a KeyFileError; `wrong_secret()` is true only when the key does not open the
// database (SQLITE_NOTADB on the key statements, or the probe failing).

// The database file name plus ".salt" beside it; the extension is replaced by "salt" when the path
// has no usable (UTF-8) file name.
std::filesystem::path salt_path_for_db(const std::filesystem::path& db_path);

// Costs of the legacy key derivation.
inline constexpr crypto::Argon2Params kLegacyArgon2Params{47104, 1, 1};

// Argon2id(password, salt) as the 64-character lower-case hex SQLCipher raw key.
crypto::SecureBuffer derive_legacy_key_hex(std::string_view password, std::span<const unsigned char> salt);

// Opens the legacy vault read-write (never creating it). Errors: "cannot read .salt: {}" (Io),
// "argon2: {}" (Malformed), "open db: {}" (Io), "PRAGMA key: {}" (WrongSecret for "file is not a
// database", else Io), "invalid master password" (WrongSecret).
std::unique_ptr<Connection> open_legacy(const std::filesystem::path& db_path, std::string_view password);

// True when no .mkw is found beside the database.
bool migration_needed(const std::filesystem::path& db_path);

enum class MigrationState { Absent, Started, RekeyDone, Committed };
// "absent", "started", "rekey_done", "committed".
std::string_view migration_state_text(MigrationState state);

std::filesystem::path migration_marker_path(const std::filesystem::path& db_path);  // ".migration"
std::filesystem::path migration_backup_path(const std::filesystem::path& db_path);  // ".bak"

// Never fails: missing or unreadable or unknown text reads as Absent (with a warning for the last two).
MigrationState read_migration_state(const std::filesystem::path& db_path);
// Writes the marker text (no line end) atomically; throws std::system_error.
void write_migration_state(const std::filesystem::path& db_path, MigrationState state);

// Named points of run_migration, in order, for crash tests: the observer is called after each
// point is reached (a test child may end the process there).
enum class MigrationStep {
  StartedMarkerWritten,
  WalCheckpointedBeforeCopy,
  BackupCopyFlushed,  // ".bak.tmp" complete, not yet renamed
  BackupInPlace,      // ".bak" renamed into place
  Rekeyed,            // PRAGMA rekey done, WAL not yet checkpointed
  WalCheckpointedAfterRekey,
  RekeyDoneMarkerWritten,
  MkwWritten,
  CommittedMarkerWritten,
  CleanedUp,
};
using MigrationObserver = std::function<void(MigrationStep)>;

// Converts the vault opened by open_legacy: marker "started", WAL checkpoint, ".bak" written
// through a flushed temporary file and renamed, PRAGMA rekey to a new random key, WAL checkpoint,
// marker "rekey_done", ".mkw" saved, marker "committed", clean-up. Returns the new key. The
// caller then drops `legacy` and opens the vault with the key. Errors keep the texts
// "failed to write 'started' marker: {}", "failed to backup DB: {}", "PRAGMA rekey failed: {}",
// "failed to write 'rekey_done' marker: {}", save_master_key's text,
// "failed to write 'committed' marker: {}", finalize_cleanup's text.
MasterKey run_migration(const std::filesystem::path& db_path, std::string_view password, Connection& legacy,
                        const MigrationObserver& observer = {});

// open_legacy, run_migration and release of the legacy connection, for the unlock flow.
MasterKey migrate_legacy_vault(const std::filesystem::path& db_path, std::string_view password,
                               const MigrationObserver& observer = {});

// Finishes or undoes an interrupted conversion; call before opening the vault. True when the
// vault is in the new scheme or nothing was in progress, false when it was rolled back to the
// legacy state (the caller then converts again).
bool resume_migration(const std::filesystem::path& db_path);

// Removes ".bak" ("failed to remove .bak during finalize: {}"), ".salt" and the marker.
void finalize_cleanup(const std::filesystem::path& db_path);
// Restores ".bak" over the database through a temporary file and removes the stale "-wal" and
// "-shm" files ("rollback copy failed: {}", "failed to remove .bak: {}"), then the marker and
// the ".mkw". ".salt" stays: the vault is again a complete legacy vault.
void rollback(const std::filesystem::path& db_path);

// For the vault reset: removes the marker, ".bak" and their temporary files. Failures ignored.
void remove_migration_files(const std::filesystem::path& db_path);

}  // namespace tolvarek_desktop::db
