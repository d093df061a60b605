#pragma once

#include <string>

namespace tolvarek_desktop::services {

// Addresses of the application's online service, read once from the environment.
struct AccountService {
  std::string portal_base_url;
  std::string api_base_url;

  // PORTAL_BASE_URL; PORTAL_API_BASE_URL, else API_BASE_URL; defaults when unset or not text.
  static AccountService from_env();
};

}  // namespace tolvarek_desktop::services
