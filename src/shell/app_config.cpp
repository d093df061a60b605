/*
 * Assembles the application's built-in configuration from constants of the executable and the
 * embedded files handed in. Building the context also checks the version, the development address
 * and the window label, and throws when one of them fails. The content security policy is kept as
 * a list of directives, made from the defaults or parsed from text, and becomes header text on
 * rendering, where a page's script hashes join a copy of the list.
 */
#include "shell/app_config.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "build_info.h"

namespace tolvarek_desktop::shell {

namespace {

constexpr const char* kProductName = "Tolvarek";
constexpr const char* kIdentifier = "app.tolvarek.desktop";
constexpr const char* kDeepLinkScheme = "tolvarek";
constexpr const char* kDevUrl = "http://localhost:1420/";
constexpr const char* kFrontendDist = "../dist";
constexpr const char* kAnalyticsOrigin = "https://eu.i.posthog.com";
constexpr const char* kCrashReportIngest = "https://*.ingest.sentry.io";
constexpr const char* kApiOrigin = "https://api.tolvarek.app";
constexpr const char* kAuthor = "Camille Rouvière";

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  // The search starts past the two slashes, which would otherwise end the host at once. Without a
  // path, query or fragment the result is npos, and substr then takes the whole text.
  auto host_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, host_end);
  // With an empty host nothing follows "://", so the length is exactly scheme_end + 3.
  if (origin.size() == scheme_end + 3) return {};
  return origin;
}

// "1.4.2-beta" gives 1, 4 and 2 and keeps the full text as the version. `info` is written after
// the last check, so a throw leaves it unchanged.
void parse_version(const std::string& text, PackageInfo& info) {
  int parts[3] = {0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // Refuses a missing number, as in "1..2", and caps a number at nine digits: 999999999 still
    // fits an int, so stoi cannot overflow.
    if (pos == start || pos - start > 9) throw std::logic_error("built-in version does not parse: " + text);
    parts[i] = std::stoi(text.substr(start, pos - start));
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') throw std::logic_error("built-in version does not parse: " + text);
      ++pos;
    }
  }
  // A pre-release or build suffix is allowed; anything else is not a version.
  if (pos < text.size() && text[pos] != '-' && text[pos] != '+')
    throw std::logic_error("built-in version does not parse: " + text);
  info.version = text;
  info.version_major = parts[0];
  info.version_minor = parts[1];
  info.version_patch = parts[2];
}

// A 32 x 32 window icon drawn at start: a rounded teal square with a white "T".
WindowIcon make_window_icon() {
  WindowIcon icon;
  icon.rgba.assign(static_cast<size_t>(icon.width * icon.height * 4), 0);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      auto* px = &icon.rgba[static_cast<size_t>((y * icon.width + x) * 4)];
      // Distance to the inner square of 4 to 27, zero inside it; this rounds the corners with
      // radius 4. Pixel (1,1) gives 9 + 9 = 18, above 16, and stays transparent; (2,1) gives 4 + 9
      // = 13 and is painted.
      int dx = std::max({0, 4 - x, x - 27}), dy = std::max({0, 4 - y, y - 27});
      if (dx * dx + dy * dy > 16) continue;
      // The bar covers columns 7 to 24 and the stem 14 to 17, both centred on 15.5, the middle of
      // columns 0 to 31.
      bool glyph = (y >= 7 && y <= 10 && x >= 7 && x <= 24) || (y >= 7 && y <= 25 && x >= 14 && x <= 17);
      px[0] = glyph ? 255 : 38;
      px[1] = glyph ? 255 : 128;
      px[2] = glyph ? 255 : 128;
      px[3] = 255;
    }
  }
  return icon;
}

std::string render_directives(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace

ContentSecurityPolicy default_content_security_policy() {
  ContentSecurityPolicy csp;
  std::vector<std::string> connect = {"'self'", kAnalyticsOrigin, kCrashReportIngest};
  std::string downloads = origin_of(build_info::kUpdateEndpoint);
  // An update endpoint without an origin adds no source, instead of an empty one.
  if (!downloads.empty()) connect.push_back(downloads);
  connect.push_back(kApiOrigin);
  connect.push_back("ipc:");
  connect.push_back("http://ipc.localhost");
  // The PDF renderer loads its WebAssembly module from a data: address.
  connect.push_back("data:");
  csp.directives = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "blob:", "'wasm-unsafe-eval'"}},
      {"worker-src", {"blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"connect-src", connect},
      // Nothing of the page embeds plug-ins, rebases its addresses, posts a form or may be framed.
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
  };
  return csp;
}

std::string ContentSecurityPolicy::render() const { return render_directives(directives); }

std::string ContentSecurityPolicy::render_with_script_hashes(const std::vector<std::string>& script_hashes) const {
  // Works on a copy, so the hashes of one page do not pile up in the stored policy and reach the
  // next.
  std::vector<CspDirective> out = directives;
  auto it = std::find_if(out.begin(), out.end(), [](const CspDirective& d) { return d.name == "script-src"; });
  if (it == out.end()) {
    // Without hashes no directive is created: a "script-src" with no sources would allow no script
    // at all and take the place of "default-src".
    if (script_hashes.empty()) return render_directives(out);
    out.push_back({"script-src", {}});
    // Adding to the vector may have moved its elements, so the iterator is taken anew.
    it = out.end() - 1;
  }
  for (const auto& h : script_hashes) {
    // A hash listed both globally and for the page is written once.
    if (std::find(it->sources.begin(), it->sources.end(), h) == it->sources.end()) it->sources.push_back(h);
  }
  return render_directives(out);
}

// Returns the first directive of that name. The pointer refers into `directives` and is valid
// until that list changes.
const CspDirective* ContentSecurityPolicy::find(const std::string& name) const {
  for (const auto& d : directives)
    if (d.name == name) return &d;
  return nullptr;
}

ContentSecurityPolicy ContentSecurityPolicy::parse(const std::string& text) {
  ContentSecurityPolicy csp;
  std::stringstream all(text);
  std::string part;
  while (std::getline(all, part, ';')) {
    std::stringstream words(part);
    CspDirective d;
    // A part without a word, such as the one between two semicolons or a blank end, holds no name
    // and is skipped.
    if (!(words >> d.name)) continue;
    std::string s;
    while (words >> s) d.sources.push_back(s);
    csp.directives.push_back(std::move(d));
  }
  return csp;
}

// The key must equal the stored path exactly. Entries with a null path are passed over, since
// comparing a string with null is undefined; the result points into the file table and is not a
// copy.
const EmbeddedFile* EmbeddedAssetSet::find(const std::string& key) const {
  for (std::size_t i = 0; i < count; ++i)
    if (files[i].path && key == files[i].path) return &files[i];
  return nullptr;
}

std::vector<std::string> EmbeddedAssetSet::script_hashes_for(const std::string& key) const {
  // A page with no hashes of its own still gets the global ones. A hash found in both lists
  // appears twice here; rendering drops the repeat.
  std::vector<std::string> out = global_script_hashes;
  if (auto it = page_script_hashes.find(key); it != page_script_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

AppContext build_app_context(EmbeddedAssetSet assets) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = build_info::kVersion;
  ctx.identifier = kIdentifier;
  ctx.window = WindowConfig{};
  ctx.csp = default_content_security_policy();
  ctx.dev_url = kDevUrl;
  if (origin_of(ctx.dev_url).empty()) throw std::logic_error("built-in development address does not parse");
  ctx.frontend_dist = kFrontendDist;
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.deep_link_scheme = kDeepLinkScheme;
  ctx.update_endpoint = build_info::kUpdateEndpoint;
  ctx.update_public_key = build_info::kUpdatePublicKey;
  ctx.plugin_config = nlohmann::json::object();
  ctx.plugin_config["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({kDeepLinkScheme})}}}};
  // Reads the endpoint and the key from the context, so both must be set before this point.
  ctx.plugin_config["updater"] = {{"endpoints", nlohmann::json::array({ctx.update_endpoint})},
                                  {"pubkey", ctx.update_public_key},
                                  {"windows", {{"installMode", "passive"}}}};
  ctx.package.name = kProductName;
  // Needs the version set above, and fills in the package's version text along with its three
  // numbers.
  parse_version(ctx.version, ctx.package);
  ctx.package.authors = {kAuthor};
  ctx.permissions = build_permission_table();
  if (!glob_match(ctx.window.label, "main")) throw std::logic_error("built-in window pattern does not parse");
  ctx.window_icon = make_window_icon();
  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace tolvarek_desktop::shell
