/*
 * Provides the process-wide mutex that serialises vault operations, and tells whether a database
 * is the opening a recovery mark was made for.
 */
#include "services/vault/vault_lock.h"

namespace tolvarek_desktop::services::vault {

namespace {
std::mutex& vault_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::unique_lock<std::mutex> hold_vault_lock() { return std::unique_lock<std::mutex>(vault_mutex()); }

bool RecoveryMark::matches(const db::Database& current) const {
  auto marked = opening_.lock();
  auto now = current.identity().lock();
  // An empty or expired mark locks to null and must not match another null.
  return marked && marked == now;
}

}  // namespace tolvarek_desktop::services::vault
