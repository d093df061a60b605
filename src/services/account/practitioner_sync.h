#pragma once

#include <optional>

#include "domain/result.h"
#include "services/account/account_error.h"
#include "services/account/account_service.h"
#include "types/practitioner.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

class AuthedHttpClient;

// GET of "/me", then "/api/me" after a 404, through the authenticated client.
domain::Result<tolvarek_types::PractitionerProfile, AccountError> fetch_practitioner_profile(
    AuthedHttpClient& http, const AccountService& service);

// The cache first; without one, a fetch that fills it. A failed fetch is no profile, not an error.
domain::Result<std::optional<tolvarek_types::PractitionerProfile>, AccountError> read_or_fetch_practitioner_profile(
    runtime::AppHandle& app, AuthedHttpClient& http, const AccountService& service);

// After a sign-in: the cache takes the fetched profile, and a profile of another account is
// removed first. Never fails (problems are logged).
void refresh_practitioner_cache(runtime::AppHandle& app, AuthedHttpClient& http, const AccountService& service);

}  // namespace tolvarek_desktop::services
