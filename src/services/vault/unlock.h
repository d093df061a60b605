#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/service_error.h"
#include "services/vault/vault.h"

namespace tolvarek_desktop::services::vault {

// Which texts the interface recognises for a failed opening.
inline constexpr std::string_view kInvalidMasterPassword = "invalid master password";
inline constexpr std::string_view kSchemaFromNewerVersion = "database schema from newer app version";

// The refusals of a vault whose files are damaged or gone. The unlock leaves every file as it is
// (the journals too: they may still hold the last rows); the lock screen offers a restore.
// The vault file is empty, unreadable, or does not open with a key that its key file gave.
inline constexpr std::string_view kVaultFileDamaged =
    "Le fichier du coffre est endommagé : il ne peut pas être ouvert. Vos fichiers ont été laissés tels quels.";
// The key file does not parse, or neither key file is there.
inline constexpr std::string_view kKeyFileDamaged =
    "Le fichier de clé du coffre est absent ou endommagé : il ne peut pas être lu. Vos fichiers ont été laissés "
    "tels quels.";
// A file of the vault or its folder that this process may not read or write (modes or owner
// changed, a read-only disk): not the password, and no opening is tried.
inline constexpr std::string_view kVaultFilesUnreadable =
    "Les fichiers du coffre ne sont pas lisibles : vérifiez leurs droits.";
// A key file without its vault file: moved away, or on a disk that is not plugged in.
inline constexpr std::string_view kVaultFileMissing =
    "Le fichier du coffre est introuvable à côté de son fichier de clé. Aucun nouveau coffre n'a été créé.";

// True when the last unlock of the vault at `db_path` found its files damaged (and none opened
// it since): the reset is then offered although the files look whole from outside.
bool unlock_found_damage(const std::string& db_path);
// Forgets what the last unlock found: the files were replaced (a restore, a reset).
void forget_unlock_damage(const std::string& db_path);

// The refusal of an opening (password, recovery code, biometric) of the vault at `db_path` in the
// state its files are in (`also_used`: the files that road reads besides the vault's own), or
// nothing when an opening may be tried.
std::optional<std::string> unlock_refusal_for_state(const std::string& db_path,
                                                    const std::vector<std::filesystem::path>& also_used = {});

// Refuses a vault in the "corrupted" or "vault_missing" state before touching anything (an
// opening would make a new, empty vault over a missing or empty file and rewrite its journals).
// Opens the vault with the password (resuming or rolling back an interrupted key conversion,
// converting a legacy vault once, or unwrapping the master key), runs the schema migrations,
// writes the sentinel and hands back the open pool. Only a key that does not open the vault is
// reported as "invalid master password": a key file that does not parse, or a vault that a
// correctly unwrapped key does not open, is damaged (`kKeyFileDamaged`, `kVaultFileDamaged`); every other failure keeps
// its own text. The caller holds the vault lock, keeps the pool in the session of this opening and brings up the rest
// of the application afterwards. Returns the open pool, or the failure text.
TextResult<db::Database> unlock_database_internal(Vault vault, std::string_view password);

}  // namespace tolvarek_desktop::services::vault
