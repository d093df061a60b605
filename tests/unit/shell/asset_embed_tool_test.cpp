/*
 * Runs the built tolvarek_embed_assets program on temporary directories and searches the C++
 * source it generates for expected fragments. The script hashes are recomputed here with OpenSSL,
 * so the tool's hashing is compared with an independent result. The tool must have been built
 * beforehand, and both tests stop early if it is absent.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// Produces a policy source as it appears in a header, single quotes included: the Base64 of the
// raw digest, not of its hex form. 32 bytes encode to 44 characters plus a terminating zero, which
// fits the 64-byte buffer.
std::string csp_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  // Binary mode keeps newlines untouched, since the hashes depend on every byte. The temporary
  // stream closes at the end of the statement, so the content is on disk before the tool starts.
  std::ofstream(p, std::ios::binary) << content;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the build-time embedding tool on a small interface build and reads what it generated.
TEST(AssetEmbedTool, HashesScriptFilesAndInlineScripts) {
  const fs::path tool = fs::path(TOLVAREK_TEST_BINARY_DIR) / "tolvarek_embed_assets";
  ASSERT_TRUE(fs::exists(tool)) << "build the tolvarek_embed_assets target first";
  tolvarek_test::TempDir dir;
  const std::string main_js = "import('./SessionNotesEditor-X.js');\n";
  const std::string notes_js = "export default 1;\n";
  const std::string inline_script = "\n  window.boot = 1;\n";
  write(dir.path() / "dist/assets/index-A.js", main_js);
  write(dir.path() / "dist/assets/SessionNotesEditor-X.js", notes_js);
  write(dir.path() / "dist/assets/index-A.css", "body{}");
  // The upper-case tag checks that script elements are found regardless of case, and the noscript
  // element must not be taken for one.
  write(dir.path() / "dist/index.html",
        "<!doctype html><html><head><script type=\"module\" crossorigin src=\"/assets/index-A.js\"></script>"
        "<SCRIPT>" +
            inline_script + "</SCRIPT><noscript>x</noscript></head><body></body></html>");
  write(dir.path() / "dist/plain.html", "<p>no scripts</p>");
  const fs::path out = dir.path() / "out.cpp";
  std::string cmd = tool.string() + " '" + (dir.path() / "dist").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string gen = slurp(out);

  // Script files in table order: the notes editor sorts before the main module.
  const std::string globals =
      "kGlobalHashes[] = {\"" + csp_hash(notes_js) + "\", \"" + csp_hash(main_js) + "\", nullptr};";
  // Table order is byte order: 'S' comes before 'i', so SessionNotesEditor-X.js precedes
  // index-A.js.
  EXPECT_NE(gen.find(globals), std::string::npos) << gen.substr(gen.find("kGlobalHashes"), 300);
  EXPECT_NE(gen.find("embedded_global_script_hash_count() { return 2; }"), std::string::npos);
  // The inline script is hashed exactly as written; the external one is not.
  EXPECT_NE(gen.find("\"" + csp_hash(inline_script) + "\""), std::string::npos);
  // The last number is the page's count of inline hashes: one for index.html, none for plain.html.
  EXPECT_NE(gen.find("{\"/index.html\", kPage0, 1}"), std::string::npos);
  EXPECT_NE(gen.find("{\"/plain.html\", kPage1, 0}"), std::string::npos);
  // Two scripts, one stylesheet and two pages.
  EXPECT_NE(gen.find("embedded_file_count() { return 5; }"), std::string::npos);
}

TEST(AssetEmbedTool, MissingBuildGetsPlaceholderPage) {
  const fs::path tool = fs::path(TOLVAREK_TEST_BINARY_DIR) / "tolvarek_embed_assets";
  ASSERT_TRUE(fs::exists(tool));
  tolvarek_test::TempDir dir;
  const fs::path out = dir.path() / "out.cpp";
  std::string cmd = tool.string() + " '" + (dir.path() / "absent").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string gen = slurp(out);
  EXPECT_NE(gen.find("{\"/index.html\", kData0"), std::string::npos);
  EXPECT_NE(gen.find("embedded_global_script_hash_count() { return 0; }"), std::string::npos);
}

}  // namespace
