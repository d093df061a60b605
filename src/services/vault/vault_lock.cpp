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
std::map<const AppState*, std::weak_ptr<const void>>& marks() {
  static std::map<const AppState*, std::weak_ptr<const void>> m;
  return m;
}
}  // namespace

std::unique_lock<std::mutex> hold_vault_lock() { return std::unique_lock<std::mutex>(vault_mutex()); }

void set_recovery_mark(const AppState& state, const db::Database& opened) { marks()[&state] = opened.identity(); }

bool recovery_mark_matches(const AppState& state, const db::Database& current) {
  auto it = marks().find(&state);
  if (it == marks().end()) return false;
  auto marked = it->second.lock();
  auto now = current.identity().lock();
  return marked && marked == now;
}

void clear_recovery_mark(const AppState& state) { marks().erase(&state); }

}  // namespace tolvarek_desktop::services::vault
