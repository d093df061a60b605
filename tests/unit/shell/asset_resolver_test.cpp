/*
 * Checks how a request path is turned into an embedded file. AssetResolver decodes the path, tries
 * it as a key, then with ".html" and "/index.html" added, and finally settles for the start page;
 * the chosen entry is decompressed from Brotli. HTML pages also carry a security policy that
 * includes their script hashes. The fixture compresses its contents with the real encoder, so
 * lookups go through actual decompression.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/asset_resolver.h"

namespace tolvarek_desktop::shell {
namespace {

// Compresses test content the way the table stores it. The encoder uses size both ways: buffer
// capacity going in, bytes written coming out, hence the resize afterwards.
std::vector<unsigned char> brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><html lang=\"fr\"><body><div id=\"root\"></div></body></html>";
const std::string kCss = "body{margin:0}";
// The eight-byte PNG signature followed by filler: enough to be recognised by content, though not
// a decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// A small table shaped like the built interface.
class AssetResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/assets/index-1.css", kCss);
    add("/assets/index-2.js", "console.log(1)");
    add("/docs/guide/index.html", "<p>guide</p>");
    add("/favicon.ico", kPng);
    add("/index.html", kIndex);
    add("/about.html", "<p>about</p>");
    add("/broken.js", "");
    // Overwrites the entry added last, so it has to stay directly after the add of /broken.js.
    data_.back() = {1, 2, 3, 4, 5};  // not a Brotli stream
    add("/fonts/a b.ttf", "font");
    add("/caf\xc3\xa9.txt", "menu");
    // Pointers are taken only once all entries are in. Another add could reallocate keys_ and move
    // its strings, leaving the c_str() pointers dangling.
    for (size_t i = 0; i < keys_.size(); ++i) files_.push_back({keys_[i].c_str(), data_[i].data(), data_[i].size()});
    set_.files = files_.data();
    set_.count = files_.size();
    set_.global_script_hashes = {"'sha256-notes='", "'sha256-main='"};
    // An empty list: the start page gets the global hashes and nothing more, whereas about.html
    // brings one of its own.
    set_.page_script_hashes["/index.html"] = {};
    set_.page_script_hashes["/about.html"] = {"'sha256-inline='"};
  }
  void add(const std::string& key, const std::string& content) {
    keys_.push_back(key);
    data_.push_back(brotli(content));
  }

  // keys_ and data_ run in parallel by index and own the bytes. files_ only points into them and
  // set_ points at files_, so none of them may change while a resolver built on set_ is in use.
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<EmbeddedFile> files_;
  EmbeddedAssetSet set_;
};

// Compares names exactly, case included, and returns an empty string for an absent header, so a
// search in the result then fails instead of crashing.
std::string header(const AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST_F(AssetResolverTest, PathsAndFallbacks) {
  AssetResolver resolver(set_, default_content_security_policy());
  struct Case {
    const char* request;
    const char* key;
  };
  // Each row names the entry that must be chosen. "/patients/12/edit" matches nothing, not even
  // with the two suffixes, so it ends at the start page. Query and fragment are dropped before the
  // lookup, and so is a trailing slash.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/patients", "/index.html"},  // an interface route
      {"/patients/12/edit", "/index.html"},
      {"/about", "/about.html"},  // ".html" fallback
      {"/about/", "/about.html"},
      {"/docs/guide", "/docs/guide/index.html"},  // "/index.html" fallback
      {"/assets/index-1.css", "/assets/index-1.css"},
      {"/assets/index-1.css?v=3#top", "/assets/index-1.css"},
      {"/fonts/a%20b.ttf", "/fonts/a b.ttf"},
      {"/caf%C3%A9.txt", "/caf\xc3\xa9.txt"},
      {"//index.html", "/index.html"},
      // Nothing outside the table is ever reachable.
      {"/../etc/passwd", "/index.html"},
      {"/assets/../../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/..%2f..%2fetc%2fpasswd", "/index.html"},
      {"/assets/%2e%2e/index.html", "/index.html"},
      // Malformed escapes and invalid UTF-8 get the start page.
      {"/%zz", "/index.html"},
      {"/%", "/index.html"},
      {"/%ff%fe", "/index.html"},
      {"/index.html%00.css", "/index.html"},
  };
  for (const auto& c : cases) {
    AssetResponse r = resolver.resolve(c.request);
    // Falling back to the start page is also a 200, so the status cannot tell a direct hit from a
    // fallback; the key can.
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.key, c.key) << c.request;
  }
  // Only the table's content is ever served: the traversal attempts got the start page's bytes.
  EXPECT_EQ(resolver.resolve("/%2e%2e/%2e%2e/etc/passwd").body, kIndex);
}

TEST_F(AssetResolverTest, PagesCarryThePolicyWithHashes) {
  AssetResolver resolver(set_, default_content_security_policy());
  AssetResponse page = resolver.resolve("/");
  EXPECT_EQ(page.body, kIndex);
  EXPECT_EQ(page.mime_type, "text/html");
  std::string csp = header(page, "Content-Security-Policy");
  // The closing semicolon in the searched text proves that nothing follows the global hashes for
  // this page.
  EXPECT_NE(csp.find("script-src 'self' blob: 'wasm-unsafe-eval' 'sha256-notes=' 'sha256-main=';"), std::string::npos)
      << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);

  // A page's own inline-script hashes come after the global ones.
  std::string about = header(resolver.resolve("/about"), "Content-Security-Policy");
  EXPECT_NE(about.find("'sha256-notes=' 'sha256-main=' 'sha256-inline='"), std::string::npos) << about;

  AssetResponse css = resolver.resolve("/assets/index-1.css");
  EXPECT_EQ(css.body, kCss);
  EXPECT_EQ(css.mime_type, "text/css");
  // Only the pages are expected to carry the policy; a stylesheet comes without extra headers.
  EXPECT_TRUE(css.headers.empty());
}

TEST_F(AssetResolverTest, ContentTypes) {
  AssetResolver resolver(set_, default_content_security_policy());
  EXPECT_EQ(resolver.resolve("/assets/index-2.js").mime_type, "text/javascript");
  // The content outranks the extension here, otherwise the .ico name would decide.
  EXPECT_EQ(resolver.resolve("/favicon.ico").mime_type, "image/png");  // a PNG under the .ico name
  EXPECT_EQ(resolver.resolve("/fonts/a%20b.ttf").mime_type, "font/ttf");
  EXPECT_EQ(mime_type_for("/x.svg", "<svg/>"), "image/svg+xml");
  // The extension is matched regardless of case.
  EXPECT_EQ(mime_type_for("/x.ICO", "\0\0\1\0"), "image/vnd.microsoft.icon");
  EXPECT_EQ(mime_type_for("/x.unknown", "abc"), "application/octet-stream");
}

TEST_F(AssetResolverTest, LookupAndDamagedOrMissingFiles) {
  AssetResolver resolver(set_, default_content_security_policy());
  EXPECT_EQ(resolver.lookup("/assets/index-1.css"), kCss);
  EXPECT_EQ(resolver.lookup("assets/index-1.css"), std::nullopt);  // keys are exact
  // A damaged entry looks like a missing one to lookup, while resolve reports it as a 500 with an
  // empty body instead of falling back to the start page. keys() still lists it.
  EXPECT_EQ(resolver.lookup("/broken.js"), std::nullopt);
  AssetResponse broken = resolver.resolve("/broken.js");
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body.empty());
  EXPECT_EQ(resolver.keys().size(), files_.size());

  // A truncated stream is damaged too, not a shorter file.
  std::vector<unsigned char> whole = brotli(std::string(100000, 'x') + "end");
  // Half of a valid stream decodes without an error up to the cut, so the decoder must insist on
  // reaching the end of the stream.
  std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  EmbeddedFile f[] = {{"/index.html", cut.data(), cut.size()}};
  EmbeddedAssetSet truncated;
  truncated.files = f;
  truncated.count = 1;
  AssetResolver r2(truncated, default_content_security_policy());
  EXPECT_EQ(r2.resolve("/").status, 500);

  // Without a start page an unknown path is a 404.
  EmbeddedFile only_css[] = {{"/a.css", data_[0].data(), data_[0].size()}};
  EmbeddedAssetSet no_index;
  no_index.files = only_css;
  no_index.count = 1;
  AssetResolver r3(no_index, default_content_security_policy());
  AssetResponse missing = r3.resolve("/");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.key.empty());
  EXPECT_EQ(r3.resolve("/a.css").status, 200);
}

// Decoding is all or nothing: an escape cut short, or one with a non-hex digit, yields no value
// instead of a partial string.
TEST(AssetPercentDecode, Cases) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xc3\xa9");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("plain"), "plain");
  EXPECT_EQ(percent_decode("%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%g0"), std::nullopt);
  // A well-formed escape, but the byte 0xFF can never occur in UTF-8, so the decoded result is
  // refused.
  EXPECT_EQ(percent_decode("%ff"), std::nullopt);
}

}  // namespace
}  // namespace tolvarek_desktop::shell
