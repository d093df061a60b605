#pragma once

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

// Closes the vault under the vault lock (workers, indexes, signing keys, handle). Never fails.
void lock_database(AppState& state);

// The remote backup service's base address: TOLVAREK_BACKUP_URL when set and valid text.
std::string backup_service_base_url();

}  // namespace tolvarek_desktop::app
