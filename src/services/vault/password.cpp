/*
 * Changes the ways into a vault: a new master password, a new recovery code, and the unlock and
 * password reset that follow from such a code. The password change and the code generation take
 * the vault lock themselves and check the current password against the key file before they use
 * the open pool. The two recovery steps run under the caller's lock, and the mark of the recovery
 * opening stands in for the current password. Slow work goes through run_blocking, with exceptions
 * turned into failure texts.
 */
#include "services/vault/password.h"

#include "services/vault/vault_busy_guard.h"

#include <exception>

#include "crypto/secure_buffer.h"
#include "database/biometric.h"
#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/vault/unlock.h"
#include "services/vault/vault_files.h"
#include "services/vault/vault_lock.h"
#include "services/vault/vault_text.h"
#include "telemetry/crash_client.h"

namespace tolvarek_desktop::services::vault {

namespace {

constexpr const char* kLocked = "database is locked";

// Checks the password against the ".mkw" on the blocking pool; the failure text or nothing.
std::optional<std::string> verify_password(const std::string& path, std::string_view password) {
  // The inner catch handles a failed unwrap, the outer one a failure of run_blocking itself. An
  // empty result means the password is right, so callers treat a set value as the refusal.
  try {
    return runtime::run_blocking([&]() -> std::optional<std::string> {
      try {
        db::MasterKey key = db::load_master_key(path, password);
        // Only the success of the unwrap matters here, so the key is wiped at once.
        key.wipe();
        return std::nullopt;
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> rekey(const db::Database& db, const std::string& path, std::string_view password) {
  try {
    return runtime::run_blocking([&]() -> std::optional<std::string> {
      try {
        db.rekey(path, password);
        return std::nullopt;
      } catch (const db::DatabaseError& e) {
        // A DatabaseError has its own display text; another standard exception that comes out of
        // run_blocking is reported by its what() below.
        return e.display();
      }
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

std::optional<std::string> change_master_password(Vault vault, std::string_view current_password,
                                                  std::string_view new_password) {
  if (is_blank(current_password)) return std::string("current password required");
  if (is_blank(new_password)) return std::string("new password required");
  auto vault_lock = hold_vault_lock();
  services::VaultBusyGuard busy("password change");
  // Reads the key file by path, so it needs no open vault: a wrong password on a locked vault is
  // answered here, before the pool is looked at. The detail of the failure is dropped, unlike in
  // generate_recovery_code, which returns it.
  if (verify_password(vault.db_path, current_password)) return std::string("invalid current password");
  std::optional<db::Database> db = vault.open_pool();
  if (!db) return std::string(kLocked);
  if (auto failure = rekey(*db, vault.db_path, new_password)) {
    TLOG_ERROR("db", "change_master_password failed", {"error", *failure});
    // The crash client gets a fixed event name; the failure text goes to the log and the caller
    // only.
    if (auto client = telemetry::current_client()) client->capture_message("db.change_master_password.failed", "error");
    return failure;
  }
  return std::nullopt;
}

TextResult<RecoveryCode> generate_recovery_code(Vault vault, std::string_view current_password) {
  if (is_blank(current_password)) return std::string("current password required");
  auto vault_lock = hold_vault_lock();
  if (auto failure = verify_password(vault.db_path, current_password)) return *failure;
  std::optional<db::MasterKey> key;
  if (std::optional<db::Database> db = vault.open_pool()) key.emplace(db->master_key());
  if (!key) return std::string(kLocked);
  // Starts as a failure because the result must outlive the try block; the task's result or the
  // catch replaces it.
  TextResult<RecoveryCode> out = std::string();
  try {
    out = runtime::run_blocking([&]() -> TextResult<RecoveryCode> {
      try {
        db::RecoveryBlob blob = db::generate_recovery_blob(*key);
        // Saved before the code is handed back: if the save throws, the caller gets the failure
        // text and never sees a code that has no file behind it.
        db::save_recovery_blob(vault.db_path, blob.image);
        return RecoveryCode{std::string(blob.code.view())};
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    out = std::string(e.what());
  }
  // Both paths above assign `out` instead of returning, so the wipe is reached after a failure as
  // well.
  key->wipe();
  if (out) TLOG_INFO("security", "recovery code generated");
  return out;
}

TextResult<db::RecoveryStatus> get_recovery_status(Vault vault) {
  const std::string path = vault.db_path;
  try {
    return runtime::run_blocking([path] { return db::recovery_status(path); });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

TextResult<db::Database> unlock_with_recovery_code(Vault vault, std::string_view recovery_code) {
  // The recovery file joins the check, so one that cannot be read is refused with the text about
  // file access. Refusals from here keep their own text; failures of the opening below all become
  // "invalid recovery code".
  if (auto refused = unlock_refusal_for_state(vault.db_path, {db::rcv_path_for_db(vault.db_path)})) return *refused;
  services::VaultBusyGuard busy("recovery unlock");
  // As the password unlock: before the first connection, whose SQLite locks a later close of a
  // file by this process would drop.
  narrow_vault_file_modes(vault.db_path);
  std::optional<db::Database> opened;
  try {
    opened = runtime::run_blocking([&]() -> std::optional<db::Database> {
      try {
        db::MasterKey key = db::unlock_with_recovery_code(vault.db_path, recovery_code);
        return db::Database::from_master_key(vault.db_path, std::move(key));
      } catch (const std::exception& e) {
        // The real cause is kept in the log, since the caller gets one text for all of them.
        TLOG_WARN("security", "recovery unlock refused", {"error", std::string(e.what())});
        return std::nullopt;
      }
    });
  } catch (const std::exception&) {
    opened.reset();
  }
  if (!opened) return std::string("invalid recovery code");
  TLOG_INFO("security", "unlock_with_recovery_code succeeded");
  return std::move(*opened);
}

std::optional<std::string> reset_password_after_recovery(Vault vault, std::string_view new_password,
                                                         const RecoveryMark& recovery) {
  // The length is counted without the outer white space, yet the password is stored as typed: "
  // abc1234 " counts as 7 and is refused.
  if (char_count(trim_white_space(new_password)) < 8) return std::string("password must be at least 8 characters");
  services::VaultBusyGuard busy("password reset");
  std::optional<db::Database> db = vault.open_pool();
  if (!db) return std::string(kLocked);
  // No current password is asked for, so this match is what ties the reset to a recovery opening
  // of this very pool.
  if (!recovery.matches(*db)) return std::string(kNotOpenedByRecovery);
  if (auto failure = rekey(*db, vault.db_path, new_password)) return failure;
  try {
    // Comes after the rekey, so that a failed rekey leaves the recovery code usable. A failure
    // returned from here means the new password is already in force.
    runtime::run_blocking([&] { db::delete_recovery(vault.db_path); });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!db::remove_bio_marker(vault.db_path)) TLOG_WARN("security", "biometric marker could not be removed");
  TLOG_INFO("security", "password reset after recovery — .rcv + .bio deleted");
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::vault
