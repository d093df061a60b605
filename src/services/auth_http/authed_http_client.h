#pragma once

#include <memory>
#include <string>

namespace tolvarek_desktop::services {

// The authenticated client of the online service. The account issue fills in the token store,
// refresh and retry; the application state already keeps one shared instance.
class AuthedHttpClient {
 public:
  explicit AuthedHttpClient(std::string api_base_url) : api_base_url_(std::move(api_base_url)) {}
  const std::string& api_base_url() const { return api_base_url_; }

 private:
  std::string api_base_url_;
};

}  // namespace tolvarek_desktop::services
