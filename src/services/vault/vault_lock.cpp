#include "services/vault/vault_lock.h"

#include <map>
#include <memory>

namespace tolvarek_desktop::services::vault {

namespace {
std::mutex& vault_mutex() {
  static std::mutex m;
  return m;
}
// Guarded by the vault lock.
std::map<const runtime::Slot<db::Database>*, std::weak_ptr<const void>>& marks() {
  static std::map<const runtime::Slot<db::Database>*, std::weak_ptr<const void>> m;
  return m;
}
}  // namespace

std::unique_lock<std::mutex> hold_vault_lock() { return std::unique_lock<std::mutex>(vault_mutex()); }

void set_recovery_mark(const Vault& vault, const db::Database& opened) { marks()[&vault.db] = opened.identity(); }

bool recovery_mark_matches(const Vault& vault, const db::Database& current) {
  auto it = marks().find(&vault.db);
  if (it == marks().end()) return false;
  auto marked = it->second.lock();
  auto now = current.identity().lock();
  return marked && marked == now;
}

void clear_recovery_mark(const Vault& vault) { marks().erase(&vault.db); }

}  // namespace tolvarek_desktop::services::vault
