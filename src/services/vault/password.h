#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/key_files/rcv_file.h"
#include "services/service_error.h"
#include "services/vault/vault.h"
#include "services/vault/vault_lock.h"

namespace tolvarek_desktop::services::vault {

// Each returns the failure text, or its result. Key derivations, file access and database opens
// run on the blocking pool; the open pool is read once, after the vault lock is taken.

// Rewraps the open vault's master key under `new_password`; the database file is untouched.
std::optional<std::string> change_master_password(Vault vault, std::string_view current_password,
                                                  std::string_view new_password);

// A new recovery code (replacing any earlier one); the formatted code or the failure text.
struct RecoveryCode {
  std::string code;
};
TextResult<RecoveryCode> generate_recovery_code(Vault vault, std::string_view current_password);

TextResult<db::RecoveryStatus> get_recovery_status(Vault vault);

// Opens the vault with the recovery code; no worker, index, signing key or sentinel. Answers the
// open pool, for the session of that opening to keep with its mark (`RecoveryMark(pool)`). Any
// failure is "invalid recovery code". The caller holds the vault lock.
TextResult<db::Database> unlock_with_recovery_code(Vault vault, std::string_view recovery_code);

inline constexpr const char* kNotOpenedByRecovery = "the vault was not opened with a recovery code";

// Sets a new password after a recovery unlock and removes the recovery file and biometric marker;
// refused unless `recovery` is the mark of the open vault's opening. The caller holds the vault
// lock, and ends the recovery period (drops the mark) on success.
std::optional<std::string> reset_password_after_recovery(Vault vault, std::string_view new_password,
                                                         const RecoveryMark& recovery);

}  // namespace tolvarek_desktop::services::vault
