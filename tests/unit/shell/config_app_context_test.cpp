/*
 * Pins down what build_app_context produces: identity, main window, plugin sections and content
 * security policy. Most tests build it from an empty asset set, and the last one passes a small
 * set to check that files and hashes survive. The policy is also tested by itself, for directive
 * order, rendering, parsing and the insertion of script hashes. Several values are compared with
 * build_info constants, which ties the two sources together.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "build_info.h"
#include "shell/app_config.h"

namespace tolvarek_desktop::shell {
namespace {

// Builds a new context on each call, so no test sees changes made by another.
AppContext context() { return build_app_context(EmbeddedAssetSet{}); }

TEST(ConfigAppContext, IdentityAndPackage) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.product_name, "Tolvarek");
  // The version is held to a literal, to the build constant and to its three numeric parts, so a
  // new version means editing this line and the three numbers below.
  EXPECT_EQ(ctx.version, "0.3.2");
  EXPECT_EQ(ctx.version, build_info::kVersion);
  EXPECT_EQ(ctx.package.version_major, 0);
  EXPECT_EQ(ctx.package.version_minor, 3);
  EXPECT_EQ(ctx.package.version_patch, 2);
  EXPECT_EQ(ctx.package.name, "Tolvarek");
  EXPECT_EQ(ctx.package.description, "Tolvarek Desktop App");
  EXPECT_EQ(ctx.package.package_name, "tolvarek-desktop");
  ASSERT_EQ(ctx.package.authors.size(), 1u);
  // Reverse-domain form.
  EXPECT_NE(ctx.identifier.find('.'), std::string::npos);
  EXPECT_EQ(ctx.dev_url, "http://localhost:1420/");
  EXPECT_EQ(ctx.frontend_dist, "../dist");
  EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(ctx.window_icon.width, 32);
  EXPECT_EQ(ctx.window_icon.height, 32);
  // 32 by 32 pixels at four bytes each is 4096 bytes.
  EXPECT_EQ(ctx.window_icon.rgba.size(), 4096u);
}

TEST(ConfigAppContext, MainWindow) {
  // Copies the window out of the temporary context, which is gone after this statement.
  const WindowConfig w = context().window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tolvarek");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.transparent || w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces ||
               w.skip_taskbar || w.content_protected);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.browser_extensions_enabled);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.javascript_disabled);
  EXPECT_TRUE(w.allow_link_preview && w.autofill);
  // Unset is a state of its own, distinct from an explicit false.
  EXPECT_FALSE(w.devtools.has_value());
}

TEST(ConfigAppContext, PluginSectionsAndDeepLink) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.deep_link_scheme, "tolvarek");
  // Compared as parsed JSON, so spacing and key order do not matter, but an additional key would
  // fail.
  EXPECT_EQ(ctx.plugin_config["deep-link"], nlohmann::json::parse(R"({"desktop":{"schemes":["tolvarek"]}})"));
  // A reference into ctx, so ctx must outlive it. Through a const reference, operator[] cannot
  // insert and requires the key to exist.
  const auto& up = ctx.plugin_config["updater"];
  ASSERT_TRUE(up["endpoints"].is_array());
  ASSERT_EQ(up["endpoints"].size(), 1u);
  EXPECT_EQ(up["endpoints"][0], build_info::kUpdateEndpoint);
  EXPECT_EQ(up["pubkey"], build_info::kUpdatePublicKey);
  EXPECT_EQ(up["windows"]["installMode"], "passive");
  // Exactly the two sections checked above; adding another plugin section has to be reflected
  // here.
  EXPECT_EQ(ctx.plugin_config.size(), 2u);
}

TEST(ConfigAppContext, PolicyDirectivesInOrder) {
  ContentSecurityPolicy csp = default_content_security_policy();
  std::vector<std::string> names;
  // Collected into a vector so that the order is compared as well as the set of names.
  for (const auto& d : csp.directives) names.push_back(d.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"default-src", "script-src", "worker-src", "style-src", "font-src", "img-src",
                                      "connect-src", "object-src", "base-uri", "form-action", "frame-ancestors"}));
  EXPECT_NE(csp.render().find("; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"),
            std::string::npos)
      << csp.render();
  for (const char* closed : {"object-src", "base-uri", "form-action", "frame-ancestors"}) {
    ASSERT_NE(csp.find(closed), nullptr) << closed;
    EXPECT_EQ(csp.find(closed)->sources, std::vector<std::string>{"'none'"}) << closed;
  }
  const std::string text = csp.render();
  EXPECT_EQ(text.rfind("default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'; worker-src blob:; "
                       "style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; "
                       "connect-src 'self' https://",
                       0),
            0u)
      << text;
  const auto* connect = csp.find("connect-src");
  ASSERT_NE(connect, nullptr);
  // Matches a whole source, so a longer source that merely contains the text does not count.
  auto has = [&](const std::string& s) {
    return std::find(connect->sources.begin(), connect->sources.end(), s) != connect->sources.end();
  };
  EXPECT_TRUE(has("ipc:"));
  EXPECT_TRUE(has("http://ipc.localhost"));
  EXPECT_TRUE(has("data:"));  // the PDF renderer's WebAssembly
  // The downloads host of the update manifest, so the banner mode can read it.
  std::string endpoint = build_info::kUpdateEndpoint;
  std::string origin = endpoint.substr(0, endpoint.find('/', endpoint.find("://") + 3));
  EXPECT_TRUE(has(origin)) << origin;
  // One wildcard source for the crash-report ingest subdomains.
  EXPECT_TRUE(std::any_of(connect->sources.begin(), connect->sources.end(),
                          [](const std::string& s) { return s.rfind("https://*.", 0) == 0; }));
  // Parsing the rendered text gives the same structure back.
  ContentSecurityPolicy parsed = ContentSecurityPolicy::parse(text);
  // The round trip is compared as text, so both parse and render must preserve the order of
  // directives and sources.
  EXPECT_EQ(parsed.render(), text);
}

TEST(ConfigAppContext, ScriptHashesAppendedToScriptSrcOnly) {
  ContentSecurityPolicy csp = default_content_security_policy();
  std::string header = csp.render_with_script_hashes({"'sha256-AAA='", "'sha256-BBB='"});
  EXPECT_NE(header.find("script-src 'self' blob: 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos)
      << header;
  // Searches from worker-src onwards, the directive right after script-src, so a hash leaking into
  // any later directive is found.
  EXPECT_EQ(header.find("sha256", header.find("worker-src")), std::string::npos);
  // The policy itself is not changed by rendering.
  EXPECT_EQ(csp.render().find("sha256"), std::string::npos);
  // A policy without script-src gets one holding the hashes.
  ContentSecurityPolicy bare = ContentSecurityPolicy::parse("default-src 'self'");
  // The new directive holds the hashes alone; the sources of default-src are not copied into it.
  EXPECT_EQ(bare.render_with_script_hashes({"'sha256-X='"}), "default-src 'self'; script-src 'sha256-X='");
}

TEST(ConfigAppContext, KeepsEmbeddedSet) {
  // The set holds plain pointers to these arrays, and static storage keeps them valid for as long
  // as any copy of the set. The three bytes need not be a Brotli stream, as this test only looks
  // entries up.
  static const unsigned char kData[] = {1, 2, 3};
  static const EmbeddedFile kFiles[] = {{"/index.html", kData, sizeof(kData)}};
  EmbeddedAssetSet set;
  set.files = kFiles;
  set.count = 1;
  set.global_script_hashes = {"'sha256-G='"};
  set.page_script_hashes["/index.html"] = {"'sha256-P='"};
  AppContext ctx = build_app_context(set);
  ASSERT_NE(ctx.assets.find("/index.html"), nullptr);
  EXPECT_EQ(ctx.assets.find("/missing"), nullptr);
  // Global hashes come first, then the page's own. A page with no entry gets the global ones
  // alone.
  EXPECT_EQ(ctx.assets.script_hashes_for("/index.html"), (std::vector<std::string>{"'sha256-G='", "'sha256-P='"}));
  EXPECT_EQ(ctx.assets.script_hashes_for("/other.html"), (std::vector<std::string>{"'sha256-G='"}));
}

}  // namespace
}  // namespace tolvarek_desktop::shell
