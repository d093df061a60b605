#include "services/account/account_service.h"

#include "runtime/env.h"

namespace tolvarek_desktop::services {

namespace {
constexpr const char* kDefaultPortalBase = "https://portal.tolvarek.app";
constexpr const char* kDefaultApiBase = "https://api.tolvarek.app";

}  // namespace

AccountService AccountService::from_env() {
  AccountService s;
  s.portal_base_url = runtime::text_env("PORTAL_BASE_URL").value_or(kDefaultPortalBase);
  if (auto api = runtime::text_env("PORTAL_API_BASE_URL")) {
    s.api_base_url = *api;
  } else {
    s.api_base_url = runtime::text_env("API_BASE_URL").value_or(kDefaultApiBase);
  }
  return s;
}

}  // namespace tolvarek_desktop::services
