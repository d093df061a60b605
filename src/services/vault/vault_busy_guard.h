#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvarek_desktop::services {

// Held by a vault flow for the whole of an unlock or a key migration:
//
//   services::VaultBusyGuard busy("unlock");
//
// While any is held the updater installs nothing and the application does not restart. Taking one
// waits while an installation is writing the executable or a restart is on its way (the process is
// then about to be replaced, so the wait ends with it).
class VaultBusyGuard {
 public:
  explicit VaultBusyGuard(std::string operation);
  ~VaultBusyGuard();
  VaultBusyGuard(const VaultBusyGuard&) = delete;
  VaultBusyGuard& operator=(const VaultBusyGuard&) = delete;

  // The name of one running vault operation, if any.
  static std::optional<std::string> running();

 private:
  std::string operation_;
};

// The updater's side: no vault operation may start while it is held. Move-only.
class VaultQuietHold {
 public:
  // The hold, or the refusal text naming the running operation and `action` ("install the update",
  // "restart the application").
  static std::variant<VaultQuietHold, std::string> acquire(std::string_view action);

  VaultQuietHold(VaultQuietHold&& other) noexcept : held_(other.held_) { other.held_ = false; }
  VaultQuietHold& operator=(VaultQuietHold&& other) noexcept;
  VaultQuietHold(const VaultQuietHold&) = delete;
  VaultQuietHold& operator=(const VaultQuietHold&) = delete;
  ~VaultQuietHold();

  // Never released: the process is being replaced (a restart on its way).
  void keep_until_exit() { held_ = false; }

 private:
  VaultQuietHold() : held_(true) {}
  void release() noexcept;
  bool held_ = false;
};

}  // namespace tolvarek_desktop::services
