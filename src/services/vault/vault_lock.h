#pragma once

#include <mutex>

#include "database/database.h"
#include "services/vault/vault.h"

namespace tolvarek_desktop::services::vault {

// Unlock, lock, reset, recovery unlock and the key-file writes (password change, recovery code,
// reset after recovery) run one at a time: overlapping calls could otherwise store two handles,
// start two sets of workers, or write one key file twice at once. Blocking-pool tasks never take it.
std::unique_lock<std::mutex> hold_vault_lock();

// The vault opening made by a recovery unlock, per vault slot. A new opening (password
// unlock, lock, restore) has another pool, which ends the mark by itself. Call under the vault lock.
void set_recovery_mark(const Vault& vault, const db::Database& opened);
bool recovery_mark_matches(const Vault& vault, const db::Database& current);
void clear_recovery_mark(const Vault& vault);

}  // namespace tolvarek_desktop::services::vault
