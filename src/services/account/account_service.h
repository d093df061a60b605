#pragma once

#include <string>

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

  // PORTAL_BASE_URL; PORTAL_API_BASE_URL, else API_BASE_URL; defaults when unset or not text.
  static AccountService from_env();

  // Start-up step, run once before the authenticated client exists: a token file below the
  // current layout loses its tokens (they belong to the former sign-in system), is marked current
  // and the interface is asked to sign in again. Never fails: problems are only logged.
  static void start(const AccountService& service, runtime::AppHandle& app);
};

}  // namespace tolvarek_desktop::services
