#pragma once

#include <string>
#include <string_view>

#include "domain/result.h"
#include "services/auth_http/token_provider.h"

namespace tolvarek_desktop::services {

// The token reply of the refresh, code-exchange and password-grant endpoints: "access_token"
// (required text), "refresh_token" (optional text), "expires_in" (optional unsigned seconds); null
// counts as absent, other keys are ignored. A missing access token, a duplicated key, a wrong type
// or an expiry beyond the representable range makes the body unreadable (the error's text).
// The expiry is `now` plus "expires_in".
domain::Result<RefreshedTokens, std::string> parse_oauth_token_response(std::string_view body, domain::UtcInstant now);

}  // namespace tolvarek_desktop::services
