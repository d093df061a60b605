#pragma once

#include <optional>
#include <string>

#include "services/account/account_error.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// A new device identifier, and the account signed out on this installation: no tokens, no cached
// profile. The expiry and the layout version stay.
std::optional<AccountError> reset_device_identity(runtime::AppHandle& app);

}  // namespace tolvarek_desktop::services
