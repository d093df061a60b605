#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "services/vault/vault.h"

namespace tolvarek_desktop::services::vault {

inline constexpr const char* kResetWhileUnlocked = "Cannot reset while database is unlocked";
inline constexpr const char* kResetNotAllowed = "Cannot reset a database that is not corrupted or inconsistent";

// Deletes the database and everything tied to its old key, so that a new vault never meets a
// stale recovery code, biometric marker or key-conversion file: the database with its -wal and
// -shm, ".salt", the sentinel, ".rcv", ".bio", the key-conversion marker and ".bak". The ".mkw"
// is moved aside to ".mkw.old" (it may be the only way into a vault file brought back later), so
// the state reads "first_run" afterwards. Every failure is ignored.
void reset_database_logic(const std::filesystem::path& db_path);

// Refused while unlocked, while another process owns the vault, and for a vault that is neither
// "corrupted", "vault_missing" nor "inconsistent" and whose last unlock found no damage (a usable
// vault is never deleted from the backend). The deletions run under the vault lock, so no unlock
// can open a half-deleted vault.
std::optional<std::string> reset_database(Vault vault);

}  // namespace tolvarek_desktop::services::vault
