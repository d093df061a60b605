#pragma once

#include <string>
#include <vector>

#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

// The refresh endpoint of the online service. Each address is tried in order and only a 404 moves
// on to the next; one request identifier serves every address of one call.
class HttpRefreshTransport final : public RefreshTransport {
 public:
  HttpRefreshTransport(std::vector<std::string> urls, std::string api_base_url, std::string app_version,
                       HttpClient::Options options = {})
      : urls_(std::move(urls)),
        api_base_url_(std::move(api_base_url)),
        app_version_(std::move(app_version)),
        options_(options) {}

  domain::Result<RefreshedTokens, AuthError> refresh(const std::string& refresh_token) override;

 private:
  std::vector<std::string> urls_;
  std::string api_base_url_;
  std::string app_version_;
  HttpClient::Options options_;
};

// At most the first 200 bytes of a reply body for a log line (never cut inside a character).
std::string body_for_log(const std::string& body);

}  // namespace tolvarek_desktop::services
