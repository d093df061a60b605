#pragma once

#include <memory>
#include <mutex>

#include "database/database.h"
#include "services/vault/vault.h"

namespace tolvarek_desktop::services::vault {

// Unlock, lock, reset, recovery unlock and the key-file writes (password change, recovery code,
// reset after recovery) run one at a time: overlapping calls could otherwise store two handles,
// start two sets of workers, or write one key file twice at once. Blocking-pool tasks never take it.
std::unique_lock<std::mutex> hold_vault_lock();

// The vault opening made by a recovery unlock, kept by that opening's session (an empty mark:
// the vault was opened otherwise). Any other opening (password unlock, lock, restore) has another
// pool, which the mark never matches.
class RecoveryMark {
 public:
  RecoveryMark() = default;
  explicit RecoveryMark(const db::Database& opened) : opening_(opened.identity()) {}
  // True when `current` is the very opening the mark was made for.
  bool matches(const db::Database& current) const;

 private:
  std::weak_ptr<const void> opening_;
};

}  // namespace tolvarek_desktop::services::vault
