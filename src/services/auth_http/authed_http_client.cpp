/*
 * Sends requests under the session's access token and turns the answers into JSON or an AuthError.
 * A call goes from get_json or post_json to send, which obtains a token, builds, decorates and
 * performs the request, and then to decide, which maps the status and parses the body. A refused
 * token leads to one forced refresh and a second attempt.
 */
#include "services/auth_http/authed_http_client.h"

#include <utility>
#include <variant>

#include "build_info.h"
#include "crypto/uuid.h"

namespace tolvarek_desktop::services {

AuthedHttpClient::AuthedHttpClient(std::string api_base_url, std::string app_version,
                                   std::shared_ptr<TokenProvider> tokens, HttpClient::Options options)
    : api_base_url_(std::move(api_base_url)),
      app_version_(std::move(app_version)),
      tokens_(std::move(tokens)),
      http_(options) {}

namespace {

struct NoSessionStore final : TokenStore {
  domain::Result<TokenSnapshot, AuthError> load() override { return TokenSnapshot{}; }
  std::optional<AuthError> store(const RefreshedTokens&) override { return std::nullopt; }
  std::optional<AuthError> clear() override { return std::nullopt; }
};
struct NoRefresh final : RefreshTransport {
  domain::Result<RefreshedTokens, AuthError> refresh(const std::string&) override {
    return AuthError::session_expired();
  }
};
struct NoNotice final : ReauthNotifier {
  void session_expired() override {}
};

}  // namespace

AuthedHttpClient::AuthedHttpClient(std::string api_base_url)
    : AuthedHttpClient(std::move(api_base_url), build_info::kVersion,
                       std::make_shared<TokenProvider>(std::make_shared<NoSessionStore>(),
                                                       std::make_shared<NoRefresh>(), std::make_shared<NoNotice>())) {}

// Headers are appended, not replaced, so this must run once per built request; a second call on
// the same one would repeat them.
HttpRequest& AuthedHttpClient::decorate(HttpRequest& request, const std::string& access_token) {
  request.header("Authorization", "Bearer " + access_token);
  request.header("X-App-Version", app_version_);
  request.header("X-Request-Id", crypto::random_uuid_v4());
  if (auto device = tokens_->device_id()) request.header("x-device-id", *device);
  return request;
}

domain::Result<HttpResponse, AuthError> AuthedHttpClient::send(const RequestBuilder& build) {
  // Checked before the token, so a build without a base address fails without asking the provider
  // for one.
  if (!configured()) return AuthError::network(kNoOnlineServiceText);
  auto token = tokens_->valid_access_token();
  if (!token) return token.take_error();

  auto attempt = [&](const std::string& access_token) -> domain::Result<HttpResponse, AuthError> {
    // Building anew for each attempt keeps the refused bearer and the earlier request id out of
    // the retry.
    HttpRequest request = build();
    decorate(request, access_token);
    auto sent = http_.perform(request);
    if (auto* failure = std::get_if<std::string>(&sent)) return AuthError::network(*failure);
    return std::get<HttpResponse>(std::move(sent));
  };
  auto refused = [](const HttpResponse& r) { return r.status == 401 || r.status == 403; };

  auto first = attempt(token.value());
  if (!first || !refused(first.value())) return first;
  auto renewed = tokens_->force_refresh(token.value());
  if (!renewed) return renewed.take_error();
  auto second = attempt(renewed.value());
  // Only a second refusal is turned into an error here: a 500 on the retry is returned as an
  // answer, a transport failure as its Network error.
  if (second && refused(second.value())) return AuthError::session_expired();
  return second;
}

domain::Result<nlohmann::json, AuthError> AuthedHttpClient::decide(const std::string& url,
                                                                   domain::Result<HttpResponse, AuthError> sent) {
  if (!sent) return sent.take_error();
  const HttpResponse& response = sent.value();
  // Tested before the range below, which would otherwise report 429 as Http.
  if (response.status == 429) return AuthError::network("429");
  if (response.status < 200 || response.status > 299)
    return AuthError::http(url, static_cast<std::uint16_t>(response.status));
  // An empty body, such as that of a 204, is not valid JSON and so ends as Decode too.
  try {
    return nlohmann::json::parse(response.body);
  } catch (const std::exception& e) {
    return AuthError::decode(e.what());
  }
}

domain::Result<nlohmann::json, AuthError> AuthedHttpClient::get_json(const std::string& url) {
  return decide(url, send([&url] { return HttpRequest::get(url); }));
}

domain::Result<nlohmann::json, AuthError> AuthedHttpClient::post_json(const std::string& url,
                                                                      const nlohmann::json& value) {
  // The lambda holds references to url and value, which stay valid because send calls it before
  // returning.
  return decide(url, send([&] { return HttpRequest::post_json(url, value); }));
}

}  // namespace tolvarek_desktop::services
