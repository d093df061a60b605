#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/unlock_workers.h"
#include "runtime/app_handle.h"

// The application's unlock and lock sequences: the vault work itself is in services/vault; these
// bring the workers that need the open vault up and down around it.
namespace tolvarek_desktop::app {

// The whole unlock, under the vault lock: the vault's own opening, then the subsystems in their
// order through `workers`. The workers of an earlier unlock are stopped first. A failure after
// the handle was stored locks the vault again, so a failed unlock never leaves it open. Returns
// the failure text, or nothing.
std::optional<std::string> unlock_database(AppState& state, runtime::AppHandle& app, std::string_view password,
                                           UnlockWorkers& workers);

// How long the lock waits for the vault's holders (a command, an invoice run, an e-mail being
// sent: each stops at its next step or within the SMTP limit) before refusing.
inline constexpr std::chrono::milliseconds kLockDrainBound{35000};

// The refusal when a holder of the vault does not finish within the bound; nothing is closed.
inline constexpr const char* kLockRefusedText =
    "Verrouillage impossible : une tâche utilise encore le coffre. Réessayez dans un instant.";

// Closes the vault under the vault lock (workers, indexes, signing keys, handle), once no command,
// invoice run or e-mail job holds it any more. Returns the refusal text when one still holds it
// after `drain_bound`, with the vault left open and unchanged.
std::optional<std::string> lock_database(AppState& state, std::chrono::milliseconds drain_bound = kLockDrainBound);

// The remote backup service's base address: TOLVAREK_BACKUP_URL when set and valid text.
std::string backup_service_base_url();

}  // namespace tolvarek_desktop::app
