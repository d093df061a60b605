#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/service_error.h"
#include "services/vault/vault.h"

namespace tolvarek_desktop::services::vault {

// Which texts the interface recognises for a failed opening.
inline constexpr std::string_view kInvalidMasterPassword = "invalid master password";
inline constexpr std::string_view kSchemaFromNewerVersion = "database schema from newer app version";

// Opens the vault with the password (resuming or rolling back an interrupted key conversion,
// converting a legacy vault once, or unwrapping the master key), runs the schema migrations,
// writes the sentinel and hands back the open pool. Only a key that does not open the vault is
// reported as "invalid master password"; every other failure keeps its own text. The caller holds
// the vault lock, keeps the pool in the session of this opening and brings up the rest of the
// application afterwards. Returns the open pool, or the failure text.
TextResult<db::Database> unlock_database_internal(Vault vault, std::string_view password);

}  // namespace tolvarek_desktop::services::vault
