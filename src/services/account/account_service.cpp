#include "services/account/account_service.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

#include "runtime/app_handle.h"
#include "runtime/env.h"
#include "services/account/account_log.h"
#include "services/account/local_config.h"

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

void AccountService::start(const AccountService& /*service*/, runtime::AppHandle& app) {
  auto read = read_local_config(app);
  if (auto* error = std::get_if<AccountError>(&read)) {
    log_account_event("schema migration error (non-fatal): " + error->message());
    return;
  }
  LocalConfig config = std::get<LocalConfig>(std::move(read));
  if (config.config_schema_version && *config.config_schema_version >= kCurrentConfigSchemaVersion) return;

  config.auth_token.reset();
  config.refresh_token.reset();
  config.config_schema_version = kCurrentConfigSchemaVersion;
  if (auto error = write_local_config(app, config)) {
    log_account_event("schema migration error (non-fatal): " + error->message());
    return;
  }
  log_account_event("schema migration to v2: Supabase tokens cleared, reauth required");
  try {
    app.emit(kReauthRequiredEvent, nlohmann::json{{"reason", "migration_keycloak"}});
  } catch (...) {
    // A lost event must not stop start-up.
  }
}

}  // namespace tolvarek_desktop::services
