#pragma once

#include <array>
#include <string>

#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services::backup {

// The account's subject identifier ("sub" of "{api}/me"). Throws "fetch_license_sub: {}".
std::string fetch_license_sub(AuthedHttpClient& http, const std::string& api_base_url);

// Enrols the installation's public key with the backup service. Throws "register failed: {}".
void register_device_key(AuthedHttpClient& http, const std::string& backup_base_url,
                         const std::array<unsigned char, 32>& public_key);

}  // namespace tolvarek_desktop::services::backup
