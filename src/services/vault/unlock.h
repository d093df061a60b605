#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"
#include "services/vault/unlock_workers.h"

namespace tolvarek_desktop {
struct AppState;
}

namespace tolvarek_desktop::services::vault {

// Which texts the interface recognises for a failed opening.
inline constexpr std::string_view kInvalidMasterPassword = "invalid master password";
inline constexpr std::string_view kSchemaFromNewerVersion = "database schema from newer app version";

// Opens the vault with the password (resuming or rolling back an interrupted key conversion,
// converting a legacy vault once, or unwrapping the master key), runs the schema migrations,
// stores the handle and writes the sentinel. Only a key that does not open the vault is reported
// as "invalid master password"; every other failure keeps its own text. The caller holds the
// vault lock. Returns the failure text, or nothing.
std::optional<std::string> unlock_database_internal(AppState& state, std::string_view password);

// The whole unlock: the inner step, then the subsystems in their order through `workers`. The
// workers of an earlier unlock are stopped first. A failure after the handle was stored locks
// the vault again, so a failed unlock never leaves it open.
std::optional<std::string> unlock_database(AppState& state, runtime::AppHandle& app, std::string_view password,
                                           UnlockWorkers& workers);

// The remote backup service's base address: TOLVAREK_BACKUP_URL when set and valid text.
std::string backup_service_base_url();

}  // namespace tolvarek_desktop::services::vault
