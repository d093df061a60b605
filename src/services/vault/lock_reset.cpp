/*
 * Clears away a vault that can no longer be used. reset_database is the gate: it takes the vault
 * lock, then the claim on the path, then reads the state, and only then hands over to
 * reset_database_logic, which carries on past failed deletions. The damage note left by the unlock
 * code feeds that decision and is cleared at the end.
 */
#include "services/vault/lock_reset.h"

#include <system_error>

#include "database/biometric.h"
#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"
#include "database/legacy.h"
#include "logging/log.h"
#include "runtime/file_io.h"
#include "services/vault/database_state.h"
#include "services/vault/unlock.h"
#include "services/vault/vault_claim.h"
#include "services/vault/vault_lock.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

void reset_database_logic(const fs::path& db_path) {
  // Given to each fs:: removal so that a failed one does not throw and the later ones still run;
  // its value is not read.
  std::error_code ignored;
  fs::remove(db_path, ignored);
  fs::remove(runtime::path_with_suffix(db_path, "-wal"), ignored);
  fs::remove(runtime::path_with_suffix(db_path, "-shm"), ignored);
  fs::remove(db::salt_path_for_db(db_path), ignored);
  fs::remove(sentinel_path(db_path), ignored);
  try {
    db::delete_recovery(db_path);
  } catch (const std::exception& e) {
    TLOG_WARN("db", "reset could not remove the recovery file", {"error", std::string(e.what())});
  }
  if (!db::remove_bio_marker(db_path)) TLOG_WARN("db", "reset could not remove the biometric marker");
  db::remove_migration_files(db_path);
  try {
    if (auto moved = db::move_mkw_aside(db_path)) TLOG_INFO("db", "reset moved the key file aside");
  } catch (const std::exception& e) {
    TLOG_WARN("db", "reset could not move the key file aside", {"error", std::string(e.what())});
  }
  // The search caches beside the vault: the full-text index and the vector summary.
  const fs::path parent = db_path.parent_path().empty() ? fs::path(".") : db_path.parent_path();
  fs::remove_all(parent / "search-index", ignored);
  fs::remove_all(parent / "vector-index", ignored);
}

std::optional<std::string> reset_database(Vault vault) {
  auto vault_lock = hold_vault_lock();
  if (vault.open_pool()) return std::string(kResetWhileUnlocked);
  auto claim = claim_vault(vault.db_path);
  if (!claim) return claim.error();
  DatabaseState current = check_database_state_logic(vault.db_path);
  // Ready counts only with a damage note, which unlock.cpp keeps in memory: after a restart such a
  // vault is refused until another unlock finds the damage again. FirstRun is refused too.
  const bool resettable = current == DatabaseState::Corrupted || current == DatabaseState::VaultMissing ||
                          current == DatabaseState::Inconsistent ||
                          (current == DatabaseState::Ready && unlock_found_damage(vault.db_path));
  if (!resettable) {
    TLOG_WARN("db", "reset_database refused", {"state", std::string(to_text(current))});
    return std::string(kResetNotAllowed);
  }
  reset_database_logic(vault.db_path);
  // The note is keyed by path: left in place, it would let a new vault made here be reset in the
  // Ready state until an unlock of it succeeds.
  forget_unlock_damage(vault.db_path);
  TLOG_INFO("db", "reset_database completed — all files deleted");
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::vault
