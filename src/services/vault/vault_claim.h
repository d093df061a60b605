#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "services/service_error.h"

namespace tolvarek_desktop::services::vault {

// Two processes on one vault each think they own its journals: the second one's opening replaces
// the `-wal` and `-shm` under the first, and one of them loses every write. So one process at a
// time owns a vault: an exclusive `flock` on "<vault>.lock" beside it, held by the open session
// (from the unlock to the lock or the end of the process) and by the operations that change the
// vault's files while it is locked (set-up, reset, restore). A lock taken with flock stays with
// its open file, whatever else the process opens and closes, and the system drops it when the
// process dies, so a crash leaves nothing to clean. The lock file itself is never removed.
class VaultClaim {
 public:
  ~VaultClaim();
  VaultClaim(const VaultClaim&) = delete;
  VaultClaim& operator=(const VaultClaim&) = delete;

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  friend TextResult<std::shared_ptr<const VaultClaim>> claim_vault(const std::filesystem::path& db_path);
  VaultClaim(std::filesystem::path lock_path, int fd) : lock_path_(std::move(lock_path)), fd_(fd) {}
  std::filesystem::path lock_path_;
  int fd_;
};

// The refusal when another process owns the vault.
inline constexpr std::string_view kVaultHeldElsewhere = "Ce coffre est déjà ouvert par une autre instance de Tolvarek.";

// "<vault>.lock".
std::filesystem::path claim_path_for_db(const std::filesystem::path& db_path);

// This process's claim on the vault at `db_path`: the one it already holds (shared by every
// holder in the process), or a new one. Refused with `kVaultHeldElsewhere` when another process
// holds it, or with "io error: …" when the lock file cannot be made; nothing is written then.
TextResult<std::shared_ptr<const VaultClaim>> claim_vault(const std::filesystem::path& db_path);

}  // namespace tolvarek_desktop::services::vault
