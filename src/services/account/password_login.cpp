/*
 * Signs a user in with an email address and a password: requests tokens from the identity server,
 * stores them in the local configuration and then runs the caller's hooks. oauth_password_grant
 * maps the first answer other than 404 to tokens or an AccountError and touches no stored state.
 * login_with_password supplies the client identifier and the addresses and stops at the first
 * error, so the hooks run only after the session has been saved.
 */
#include "services/account/password_login.h"

#include <chrono>
#include <variant>

#include "crypto/uuid.h"
#include "runtime/env.h"
#include "services/account/account_log.h"
#include "services/account/account_service.h"
#include "services/account/http_refresh_transport.h"
#include "services/account/local_config.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

domain::Result<RefreshedTokens, AccountError> oauth_password_grant(const std::vector<std::string>& urls,
                                                                   const std::string& client_id,
                                                                   const std::string& email,
                                                                   const std::string& password,
                                                                   const std::string& app_version) {
  const HttpClient http;
  // One identifier serves the whole call; it is logged with each address, so the log lines can be
  // matched with the header that the server receives.
  const std::string request_id = crypto::random_uuid_v4();
  std::string last;
  for (const auto& url : urls) {
    log_account_event("oauth_password_grant: POST " + url + " (request_id=" + request_id + ")");
    // Unlike the JSON body of HttpRefreshTransport, this request is a form, the encoding OAuth 2.0
    // defines for token requests. The offline_access scope asks for a refresh token.
    auto request = HttpRequest::post_form(url, {{"grant_type", "password"},
                                                {"client_id", client_id},
                                                {"username", email},
                                                {"password", password},
                                                {"scope", "openid offline_access"}});
    request.header("X-App-Version", app_version).header("X-Request-Id", request_id);
    auto sent = http.perform(request);
    // A transport failure ends the attempt; the remaining addresses are not tried.
    if (auto* failure = std::get_if<std::string>(&sent)) {
      log_account_event("oauth_password_grant: network error on " + url + ": " + *failure);
      return AccountError::network(*failure);
    }
    const HttpResponse& response = std::get<HttpResponse>(sent);
    const long status = response.status;
    log_account_event("oauth_password_grant: response endpoint=" + url + ", status=" + std::to_string(status));
    if (status == 404) {
      last = url;
      continue;
    }
    if (status == 400 || status == 401) {
      log_account_event("oauth_password_grant: rejected status=" + std::to_string(status) +
                        ", body=" + body_for_log(response.body));
      return AccountError::unauthorized();
    }
    // Kept apart from the rejection above, so a caller can tell "try later" from wrong
    // credentials; HttpRefreshTransport reports the same status as a network error.
    if (status == 429) {
      log_account_event("oauth_password_grant: rate limited (429)");
      return AccountError::rate_limited();
    }
    if (status >= 200 && status <= 299) {
      auto tokens = parse_oauth_token_response(
          response.body, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
      if (!tokens) {
        log_account_event("oauth_password_grant: token response JSON parse error: " + tokens.error());
        return AccountError::http("error decoding response body: " + tokens.error());
      }
      return std::move(tokens).value();
    }
    log_account_event("oauth_password_grant: unexpected status " + std::to_string(status) + " on token endpoint");
    return AccountError::http("status " + std::to_string(status) + " on token endpoint");
  }
  log_account_event("oauth_password_grant: all endpoints returned 404, last=" + last);
  return AccountError::http("status 404 on " + last);
}

std::optional<AccountError> login_with_password(runtime::AppHandle& app, const std::string& email,
                                                const std::string& password, const std::string& app_version,
                                                const SignedInHooks& hooks) {
  const std::string client_id = runtime::text_env("DESKTOP_CLIENT_ID").value_or("webapp-front");
  auto tokens = oauth_password_grant(oauth_keycloak_token_urls(), client_id, email, password, app_version);
  if (!tokens) return tokens.error();
  // Stored before the hooks run, so a hook that reads the configuration finds the new tokens. A
  // reply without a refresh token leaves the stored one in place.
  if (auto error = persist_oauth_session(app, tokens.value().access_token, tokens.value().refresh_token,
                                         tokens.value().expires_at))
    return AccountError::io(*error);
  // Either hook may be unset; when both are set, session_stored runs before refresh_profile.
  if (hooks.session_stored) hooks.session_stored();
  if (hooks.refresh_profile) hooks.refresh_profile();
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services
