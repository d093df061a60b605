#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_config.h"

namespace tolvarek_desktop::shell {

// What the app scheme sends back for one request.
struct AssetResponse {
  int status = 200;
  std::string key;        // table key served ("/index.html"); empty when nothing matched
  std::string mime_type;  // "text/html", "text/javascript", ...
  std::string body;       // decompressed bytes
  std::vector<std::pair<std::string, std::string>> headers;  // "Content-Security-Policy" on pages
};

// Serves the embedded interface files. Every lookup is an exact key of the table, so no request
// can reach anything outside it.
class AssetResolver {
 public:
  AssetResolver(const EmbeddedAssetSet& assets, ContentSecurityPolicy csp);
  explicit AssetResolver(const AppContext& context) : AssetResolver(context.assets, context.csp) {}

  // Decompressed bytes of `key`, decompressed anew on every call; nothing for an unknown key or
  // a damaged entry.
  std::optional<std::string> lookup(const std::string& key) const;

  // Answers a request path (the URI's path, e.g. "/", "/patients", "/assets/x.js"); a query or
  // fragment is ignored. Unknown routes receive "/index.html"; 404 only when even that is missing,
  // 500 when the stored file cannot be decompressed.
  AssetResponse resolve(std::string_view request_path) const;

  // Every key of the table in order.
  std::vector<std::string> keys() const;

 private:
  EmbeddedAssetSet assets_;
  ContentSecurityPolicy csp_;
};

// Content type from the file name, refined by the content (a PNG under ".ico").
std::string mime_type_for(std::string_view key, std::string_view content);

// Percent-decoding; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tolvarek_desktop::shell
