// Build-time tool: compresses every file of the built interface with Brotli and writes a C++ source
// holding the file table that the app scheme serves, with the SHA-256 hashes of the script files
// and of each page's inline scripts that the pages' content-security policy must list.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// "'sha256-<standard base64>'", the CSP source form.
std::string csp_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_script_file(const std::string& key) {
  std::string k = lower(key);
  return ends_with(k, ".js") || ends_with(k, ".mjs");
}

bool is_html_file(const std::string& key) { return ends_with(lower(key), ".html"); }

// Hashes of the inline <script> elements of a page (those without a src attribute). The browser
// hashes the element's text exactly as written between the tags.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  const std::string l = lower(html);
  size_t pos = 0;
  while ((pos = l.find("<script", pos)) != std::string::npos) {
    size_t after_name = pos + 7;
    if (after_name < l.size() && !std::isspace(static_cast<unsigned char>(l[after_name])) && l[after_name] != '>') {
      pos = after_name;
      continue;
    }
    size_t tag_end = l.find('>', after_name);
    if (tag_end == std::string::npos) break;
    std::string attrs = l.substr(after_name, tag_end - after_name);
    size_t close = l.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (size_t a = attrs.find("src"); a != std::string::npos; a = attrs.find("src", a + 3)) {
      bool starts_word = a == 0 || std::isspace(static_cast<unsigned char>(attrs[a - 1]));
      size_t e = a + 3;
      while (e < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[e]))) ++e;
      if (starts_word && e < attrs.size() && attrs[e] == '=') has_src = true;
    }
    if (!has_src) hashes.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close + 8;
  }
  return hashes;
}

std::string escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

struct Entry {
  std::string key;
  std::string raw;
  std::string compressed;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist-dir> <output.cpp>\n";
    return 2;
  }
  try {
    fs::path dist = argv[1];
    std::vector<Entry> files;
    if (fs::is_directory(dist)) {
      for (auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = "/" + fs::relative(entry.path(), dist).generic_string();
        std::string raw = read_file(entry.path());
        files.push_back({rel, raw, compress(raw)});
      }
    }
    if (files.empty()) {
      std::string page =
          "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tolvarek</title></head>"
          "<body><p>Interface not built.</p></body></html>";
      files.push_back({"/index.html", page, compress(page)});
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const auto& f : files) {
      if (is_script_file(f.key)) global_hashes.push_back(csp_hash(f.raw));
      if (is_html_file(f.key)) page_hashes[f.key] = inline_script_hashes(f.raw);
    }

    std::ofstream out(argv[2], std::ios::binary);
    out << "// Generated by tolvarek_embed_assets. Do not edit.\n#include <cstddef>\n#include <cstdint>\n\n";
    out << "#include \"shell/embedded_assets.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      out << "const unsigned char kData" << i << "[] = {";
      const auto& d = files[i].compressed;
      for (size_t j = 0; j < d.size(); ++j) {
        if (j % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(d[j])) << ",";
      }
      out << "};\n";
    }
    out << "const tolvarek_desktop::shell::EmbeddedFile kFiles[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      out << "  {\"" << escape(files[i].key) << "\", kData" << i << ", sizeof(kData" << i << ")},\n";
    }
    out << "};\n";
    out << "const char* const kGlobalHashes[] = {";
    for (const auto& h : global_hashes) out << "\"" << escape(h) << "\", ";
    out << "nullptr};\n";
    size_t p = 0;
    for (const auto& [key, hashes] : page_hashes) {
      out << "const char* const kPage" << p++ << "[] = {";
      for (const auto& h : hashes) out << "\"" << escape(h) << "\", ";
      out << "nullptr};\n";
    }
    // A zero-length array is not C++: a table without pages gets one unused slot.
    out << "const tolvarek_desktop::shell::EmbeddedPageHashes kPages[] = {\n";
    p = 0;
    for (const auto& [key, hashes] : page_hashes) {
      out << "  {\"" << escape(key) << "\", kPage" << p++ << ", " << hashes.size() << "},\n";
    }
    if (page_hashes.empty()) out << "  {\"\", kGlobalHashes, 0},\n";
    out << "};\n}  // namespace\n\nnamespace tolvarek_desktop::shell {\n";
    out << "const EmbeddedFile* embedded_files() { return kFiles; }\n";
    out << "std::size_t embedded_file_count() { return " << files.size() << "; }\n";
    out << "const char* const* embedded_global_script_hashes() { return kGlobalHashes; }\n";
    out << "std::size_t embedded_global_script_hash_count() { return " << global_hashes.size() << "; }\n";
    out << "const EmbeddedPageHashes* embedded_page_hashes() { return kPages; }\n";
    out << "std::size_t embedded_page_hash_count() { return " << page_hashes.size() << "; }\n}\n";
    if (!out) throw std::runtime_error("cannot write output");
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
