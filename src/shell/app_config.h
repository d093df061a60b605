#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/embedded_assets.h"
#include "shell/permissions.h"

namespace tolvarek_desktop::shell {

// The single window created at start-up. Unset optionals mean "no setting".
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // embedded file, served through the app scheme
  std::string title = "Tolvarek";
  int width = 1280;  // inner size when not maximized
  int height = 800;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool autofill = true;
  std::optional<bool> devtools;  // the shell's default
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Content-security policy as ordered directives with ordered sources.
struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;

  // "default-src 'self'; script-src 'self' blob: ..."
  std::string render() const;
  // The header text for an HTML response: `script_hashes` appended to "script-src".
  std::string render_with_script_hashes(const std::vector<std::string>& script_hashes) const;
  const CspDirective* find(const std::string& name) const;

  static ContentSecurityPolicy parse(const std::string& text);
};

// The embedded interface files with the script hashes computed when they were embedded.
struct EmbeddedAssetSet {
  const EmbeddedFile* files = nullptr;
  std::size_t count = 0;
  std::vector<std::string> global_script_hashes;
  std::map<std::string, std::vector<std::string>> page_script_hashes;

  const EmbeddedFile* find(const std::string& key) const;
  // Global hashes followed by the page's own hashes.
  std::vector<std::string> script_hashes_for(const std::string& key) const;
};

// The set generated from the built interface (needs the tolvarek_ui_assets library at link time).
inline EmbeddedAssetSet builtin_asset_set() {
  EmbeddedAssetSet set;
  set.files = embedded_files();
  set.count = embedded_file_count();
  const char* const* g = embedded_global_script_hashes();
  for (std::size_t i = 0; i < embedded_global_script_hash_count(); ++i) set.global_script_hashes.emplace_back(g[i]);
  const EmbeddedPageHashes* p = embedded_page_hashes();
  for (std::size_t i = 0; i < embedded_page_hash_count(); ++i) {
    auto& list = set.page_script_hashes[p[i].path];
    for (std::size_t j = 0; j < p[i].count; ++j) list.emplace_back(p[i].hashes[j]);
  }
  return set;
}

struct PackageInfo {
  std::string name = "Tolvarek";
  std::string version;
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::vector<std::string> authors;
  std::string description = "Tolvarek Desktop App";
  std::string package_name = "tolvarek-desktop";
};

struct WindowIcon {
  int width = 32;
  int height = 32;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// The built-in configuration, built once at start-up and immutable afterwards.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  ContentSecurityPolicy csp;
  std::string asset_scheme = "tolvarek";  // the web view's own scheme serving the embedded files
  std::string dev_url;                    // "http://localhost:1420/"
  std::string frontend_dist;              // "../dist"
  std::vector<std::string> bundle_icons;
  std::string deep_link_scheme;  // "tolvarek"
  std::string update_endpoint;
  std::string update_public_key;  // Base64 of the minisign key file
  nlohmann::json plugin_config;   // {"deep-link": {...}, "updater": {...}}
  PackageInfo package;
  PermissionTable permissions;
  WindowIcon window_icon;
  EmbeddedAssetSet assets;
};

// Assembles the context from constants of the executable and the embedded-file set. Throws
// std::logic_error when a built-in constant does not parse (a build defect).
AppContext build_app_context(EmbeddedAssetSet assets);

// The policy of the interface pages, before any script hash is added.
ContentSecurityPolicy default_content_security_policy();

}  // namespace tolvarek_desktop::shell
