/*
 * Works out where the online service is reached and brings an older token file up to date at
 * start-up. Variables of the environment win over the addresses built into a release: from_env
 * fixes the portal and API bases in an object, while the redirect address and the identity server
 * are read again at each call. The address lists keep their order, because exchange_code_for_token
 * tries them front to back. The start-up step stands apart from the addresses: it reads the local
 * configuration, changes it, writes it back and only then announces the sign-in that is needed.
 */
#include "services/account/account_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <variant>

#include "build_info.h"
#include "runtime/app_handle.h"
#include "runtime/env.h"
#include "services/account/account_log.h"
#include "services/account/local_config.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

namespace {
// The online service of release builds; a local build knows none of them.
constexpr const char* kReleasePortalBase = "https://portal.tolvarek.app";
constexpr const char* kReleaseApiBase = "https://api.tolvarek.app";
constexpr const char* kReleaseIdentityBase = "https://auth.tolvarek.app";

std::string built_in(const char* release_address) { return build_info::kOnlineService ? release_address : ""; }

// Trims the base once and appends each path in the order given, so the first path stays the first
// address to be tried.
std::vector<std::string> under(const std::string& base, std::initializer_list<const char*> paths) {
  const std::string trimmed = trim_base_url(base);
  std::vector<std::string> out;
  for (const char* path : paths) out.push_back(trimmed + path);
  return dedup(std::move(out));
}

}  // namespace

// The bases are kept as they were read; trimming happens where a path is appended, in under() and
// in start_auth_flow.
AccountService AccountService::from_env() {
  AccountService s;
  s.portal_base_url = runtime::text_env("PORTAL_BASE_URL").value_or(built_in(kReleasePortalBase));
  if (auto api = runtime::text_env("PORTAL_API_BASE_URL")) {
    s.api_base_url = *api;
  } else {
    s.api_base_url = runtime::text_env("API_BASE_URL").value_or(built_in(kReleaseApiBase));
  }
  return s;
}

std::string AccountService::redirect_uri() {
  return runtime::text_env("DESKTOP_REDIRECT_URI").value_or("tolvarek://auth/callback");
}

std::vector<std::string> AccountService::oauth_token_urls() const {
  return under(api_base_url, {"/oauth/token", "/api/oauth/token"});
}

std::vector<std::string> AccountService::me_urls() const { return under(api_base_url, {"/me", "/api/me"}); }

std::string identity_base_url() {
  return runtime::text_env("KEYCLOAK_BASE_URL").value_or(built_in(kReleaseIdentityBase));
}

std::vector<std::string> oauth_keycloak_token_urls() {
  const std::string realm = runtime::text_env("KEYCLOAK_REALM").value_or("tolvarek");
  return dedup({trim_base_url(identity_base_url()) + "/realms/" + realm + "/protocol/openid-connect/token"});
}

// Each address is compared with those already kept, not with the input, whose strings have been
// moved from: {a, b, a} gives {a, b}. The search is linear, which suits these lists of one or two.
std::vector<std::string> dedup(std::vector<std::string> urls) {
  std::vector<std::string> out;
  for (auto& url : urls)
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(std::move(url));
  return out;
}

AccountError auth_error_to_account(const AuthError& error) {
  switch (error.kind()) {
    case AuthError::Kind::Network: return AccountError::network(error.text());
    case AuthError::Kind::SessionExpired: return AccountError::unauthorized();
    case AuthError::Kind::Http:
      return AccountError::http("status " + std::to_string(error.status()) + " on " + error.url());
    case AuthError::Kind::Decode: return AccountError::http(error.text());
  }
  return AccountError::http(error.text());
}

void AccountService::start(const AccountService& /*service*/, runtime::AppHandle& app) {
  auto read = read_local_config(app);
  if (auto* error = std::get_if<AccountError>(&read)) {
    log_account_event("schema migration error (non-fatal): " + error->message());
    return;
  }
  LocalConfig config = std::get<LocalConfig>(std::move(read));
  // A file without a version counts as old and is migrated; one with a higher version than this
  // build knows is left untouched.
  if (config.config_schema_version && *config.config_schema_version >= kCurrentConfigSchemaVersion) return;

  config.auth_token.reset();
  config.refresh_token.reset();
  config.config_schema_version = kCurrentConfigSchemaVersion;
  // The write comes before the event: if it fails, the interface is not asked to sign in.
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
