/*
 * Exchanges a refresh token for new tokens over HTTP and turns the answer into tokens or an
 * AuthError. The configured addresses are walked in order; a failed request or a status other than
 * 404 ends the walk with its result. The log gets the length of the refresh token, not its text,
 * and a rejected reply's body is shortened by body_for_log first.
 */
#include "services/account/http_refresh_transport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <variant>

#include "crypto/uuid.h"
#include "services/account/account_log.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

std::string body_for_log(const std::string& body) {
  constexpr std::size_t kLimit = 200;
  if (body.size() <= kLimit) return body;
  std::size_t end = kLimit;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return body.substr(0, end);
}

domain::Result<RefreshedTokens, AuthError> HttpRefreshTransport::refresh(const std::string& refresh_token) {
  log_account_event("refresh_access_token_with_refresh_token: refresh_token_len=" +
                    std::to_string(refresh_token.size()) + ", api_base_url=" + api_base_url_);
  // A client per refresh: the shared client's pool is never used for the token exchange.
  const HttpClient http(options_);
  const std::string request_id = crypto::random_uuid_v4();
  nlohmann::ordered_json body;
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = refresh_token;
  std::string last_404;
  for (const auto& url : urls_) {
    log_account_event("POST " + url);
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body.dump();
    request.header("Content-Type", "application/json")
        .header("X-App-Version", app_version_)
        .header("X-Request-Id", request_id);
    auto sent = http.perform(request);
    if (auto* failure = std::get_if<std::string>(&sent)) return AuthError::network(*failure);
    const HttpResponse& response = std::get<HttpResponse>(sent);
    log_account_event("oauth refresh response: endpoint=" + url + ", status=" + std::to_string(response.status));
    const long status = response.status;
    if (status == 404) {
      last_404 = url;
      continue;
    }
    // Only these two statuses mean that the session is over; 429 and the other failures become
    // network errors, so they do not read as a sign-out.
    if (status == 400 || status == 401) {
      log_account_event("oauth refresh rejected: status=" + std::to_string(status) +
                        ", body=" + body_for_log(response.body));
      return AuthError::session_expired();
    }
    if (status == 429) return AuthError::network("429");
    if (status >= 200 && status <= 299) {
      auto tokens = parse_oauth_token_response(
          response.body, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
      if (!tokens) return AuthError::network("error decoding response body: " + tokens.error());
      return std::move(tokens).value();
    }
    return AuthError::network("status " + std::to_string(status) + " on " + url);
  }
  // Reached when each address answered 404 or the list is empty; the message names the last
  // address tried or a fixed text.
  return AuthError::network("status 404 on " + (urls_.empty() ? std::string("oauth endpoint") : last_404));
}

}  // namespace tolvarek_desktop::services
