#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/result.h"
#include "services/account/account_error.h"
#include "services/account/auth_flow.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// The resource-owner password grant at the identity server; only a 404 moves on. The password
// is never logged.
domain::Result<RefreshedTokens, AccountError> oauth_password_grant(const std::vector<std::string>& urls,
                                                                   const std::string& client_id,
                                                                   const std::string& email,
                                                                   const std::string& password,
                                                                   const std::string& app_version);

// DESKTOP_CLIENT_ID (default "webapp-front") at the identity server's token endpoint; stores the
// tokens and runs the sign-in hooks.
std::optional<AccountError> login_with_password(runtime::AppHandle& app, const std::string& email,
                                                const std::string& password, const std::string& app_version,
                                                const SignedInHooks& hooks);

}  // namespace tolvarek_desktop::services
