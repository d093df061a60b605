#pragma once

#include <chrono>
#include <memory>

#include "services/account/token_keyring.h"

namespace tolvarek_desktop::services {

// The freedesktop Secret Service of the session bus (GNOME Keyring, KeePassXC, …) through
// libsecret: one item of schema "org.tolvarek.Account" in the default collection. Usable only when
// that collection is already unlocked; nothing is ever unlocked or created, so no prompt shows.
// Each exchange is cancelled after `limit`.
std::shared_ptr<TokenKeyring> make_secret_service_keyring(
    std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

}  // namespace tolvarek_desktop::services
