#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "domain/result.h"
#include "services/auth_http/auth_error.h"
#include "services/auth_http/http_client.h"
#include "services/auth_http/token_provider.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// The Network text of every call when the build names no online service (the local build).
inline constexpr const char* kNoOnlineServiceText = "no online service is configured in this build";

// The client through which the application talks to its online service for the signed-in
// practitioner. Every request carries the bearer token and the application headers; a 401 or 403
// forces one token refresh and the request is sent once more. Shared by commands and workers.
class AuthedHttpClient {
 public:
  using RequestBuilder = std::function<HttpRequest()>;

  AuthedHttpClient(std::string api_base_url, std::string app_version, std::shared_ptr<TokenProvider> tokens,
                   HttpClient::Options options = {});
  // A client without any stored session (application states built without a shell: benchmarks,
  // tests): every call fails with SessionExpired before anything is sent.
  explicit AuthedHttpClient(std::string api_base_url);

  // The account API base address as configured (may end in "/"); empty in the local build.
  const std::string& api_base_url() const { return api_base_url_; }
  // The base without its trailing "/"s, ready for a path.
  std::string api_base() const { return trim_base_url(api_base_url_); }
  bool configured() const { return !api_base_url_.empty(); }
  const std::string& app_version() const { return app_version_; }
  TokenProvider& tokens() { return *tokens_; }
  const std::shared_ptr<TokenProvider>& shared_tokens() const { return tokens_; }

  // Adds Authorization, X-App-Version, a fresh X-Request-Id and, when one is stored, x-device-id.
  HttpRequest& decorate(HttpRequest& request, const std::string& access_token);

  // Sends the request that `build` makes (called once, or twice when the first answer is 401 or
  // 403). The answer whatever its status; SessionExpired when the retry is refused again.
  domain::Result<HttpResponse, AuthError> send(const RequestBuilder& build);

  // GET / POST (JSON body) through `send`. 2xx: the body as JSON (Decode when unreadable); 429:
  // Network "429"; any other status: Http with the address and status, body unread.
  domain::Result<nlohmann::json, AuthError> get_json(const std::string& url);
  domain::Result<nlohmann::json, AuthError> post_json(const std::string& url, const nlohmann::json& value);

  // The same, decoded as T through nlohmann's from_json; a mismatch is Decode.
  template <typename T>
  domain::Result<T, AuthError> get_json_as(const std::string& url) {
    return as<T>(get_json(url));
  }
  template <typename T>
  domain::Result<T, AuthError> post_json_as(const std::string& url, const nlohmann::json& value) {
    return as<T>(post_json(url, value));
  }

 private:
  template <typename T>
  static domain::Result<T, AuthError> as(domain::Result<nlohmann::json, AuthError> value) {
    if (!value) return value.take_error();
    try {
      return value.value().get<T>();
    } catch (const std::exception& e) {
      return AuthError::decode(e.what());
    }
  }
  domain::Result<nlohmann::json, AuthError> decide(const std::string& url,
                                                   domain::Result<HttpResponse, AuthError> sent);

  std::string api_base_url_;
  std::string app_version_;
  std::shared_ptr<TokenProvider> tokens_;
  HttpClient http_;
};

}  // namespace tolvarek_desktop::services
