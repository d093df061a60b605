/*
 * Keeps vault operations apart from an update installation or restart, through one process-wide
 * state behind a mutex. Operations may overlap one another, each with its own entry in a table; a
 * quiet hold is granted only while that table is empty, and a new operation then waits until the
 * hold is released. On a conflict the operation blocks, whereas the hold is refused at once with a
 * text.
 */
#include "services/vault/vault_busy_guard.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace tolvarek_desktop::services {

namespace {

struct BusyState {
  std::mutex mutex;
  std::condition_variable changed;
  std::multimap<std::string, int> running;  // operation name -> one entry per holder
  bool quiet = false;                       // an installation or restart holds the vault still
};

BusyState& state() {
  static BusyState s;
  return s;
}

}  // namespace

VaultBusyGuard::VaultBusyGuard(std::string operation) : operation_(std::move(operation)) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // The lock is held from the end of this wait through the insertion, so no quiet hold can be
  // granted in between.
  s.changed.wait(lock, [&] { return !s.quiet; });
  s.running.emplace(operation_, 0);
}

VaultBusyGuard::~VaultBusyGuard() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    auto it = s.running.find(operation_);
    // Erases one entry by iterator; erasing by name would also drop other holders. With two
    // "unlock" guards, ending one leaves one.
    if (it != s.running.end()) s.running.erase(it);
  }
  s.changed.notify_all();
}

std::optional<std::string> VaultBusyGuard::running() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.running.empty()) return std::nullopt;
  return s.running.begin()->first;
}

std::variant<VaultQuietHold, std::string> VaultQuietHold::acquire(std::string_view action) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.running.empty()) {
    return "cannot " + std::string(action) + " while a vault operation is running (" + s.running.begin()->first +
           "); try again when it has finished";
  }
  if (s.quiet) return "cannot " + std::string(action) + ": an update installation or restart is already under way";
  s.quiet = true;
  return VaultQuietHold();
}

VaultQuietHold& VaultQuietHold::operator=(VaultQuietHold&& other) noexcept {
  if (this != &other) {
    release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

VaultQuietHold::~VaultQuietHold() { release(); }

void VaultQuietHold::release() noexcept {
  if (!held_) return;
  held_ = false;
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.quiet = false;
  }
  s.changed.notify_all();
}

}  // namespace tolvarek_desktop::services
