#pragma once

#include <string>
#include <vector>

#include "services/account/account_error.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// Asks the interface for a new sign-in; payload {"reason": ...}.
inline constexpr const char* kReauthRequiredEvent = "license://reauth-required";

// Addresses of the application's online service, read once from the environment.
struct AccountService {
  std::string portal_base_url;
  std::string api_base_url;

  // PORTAL_BASE_URL; PORTAL_API_BASE_URL, else API_BASE_URL; a variable that is set is taken as
  // it is, even empty. Unset: the build's addresses (none in a local build).
  static AccountService from_env();

  // Start-up step, run once before the authenticated client exists: a token file below the
  // current layout loses its tokens (they belong to the former sign-in system), is marked current
  // and the interface is asked to sign in again. Never fails: problems are only logged.
  static void start(const AccountService& service, runtime::AppHandle& app);

  // DESKTOP_REDIRECT_URI at each call, else "tolvarek://auth/callback".
  static std::string redirect_uri();

  // False when neither the build nor the environment names the account API: the local build,
  // where the sign-in gate lets the practitioner in and remote features answer as unreachable.
  bool online() const { return !api_base_url.empty(); }

  // "<api>/oauth/token", "<api>/api/oauth/token" (code exchange of the browser sign-in).
  std::vector<std::string> oauth_token_urls() const;
  // "<api>/me", "<api>/api/me" (practitioner profile).
  std::vector<std::string> me_urls() const;
};

// The identity server's base: KEYCLOAK_BASE_URL at each call, else the build's (none locally).
std::string identity_base_url();
// "<identity>/realms/<KEYCLOAK_REALM or tolvarek>/protocol/openid-connect/token", in a one-address list.
std::vector<std::string> oauth_keycloak_token_urls();

// Keeps the first of equal addresses (byte for byte), in order.
std::vector<std::string> dedup(std::vector<std::string> urls);

// Network -> Network; SessionExpired -> Unauthorized; Http -> Http "status {} on {}"; Decode -> Http.
AccountError auth_error_to_account(const AuthError& error);

}  // namespace tolvarek_desktop::services
