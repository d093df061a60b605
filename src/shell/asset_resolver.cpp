/*
 * Turns a request path into a response built from the compressed table of interface files. resolve
 * cuts off the query, decodes the path, tries the exact key and then three fallbacks, decompresses
 * the entry found and picks its content type and, for a page, its policy header. lookup skips the
 * path handling and decompresses one exact key. Nothing decompressed is kept between calls.
 */
#include "shell/asset_resolver.h"

#include <brotli/decode.h>

#include <cctype>

#include "crypto/encoding.h"
#include "logging/log.h"
#include "runtime/env.h"

namespace tolvarek_desktop::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data;
  size_t avail_in = size;
  // Starting as NEEDS_MORE_OUTPUT lets the loop run once. It goes on as long as the 64 KiB buffer
  // was too small: 150,000 bytes of output arrive as 65,536, 65,536 and 18,928.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[65536];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof(buf) - avail_out);
  }
  // Truncated input ends in NEEDS_MORE_INPUT, which is as much a damaged file as an error.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  // Output gathered before a failure is dropped, and input left over after a complete stream
  // counts as a failure too.
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the percent sign: in "ab%4" i is 2 and i + 2 equals the size 4,
    // so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = crypto::hex_digit_value(text[i + 1]), lo = crypto::hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole result because one character may span several escapes, as in "%C3%A9".
  if (!runtime::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string mime_type_for(std::string_view key, std::string_view content) {
  const std::string k = lower(key);
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"}, {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},       {".ico", "image/vnd.microsoft.icon"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},          {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".txt", "text/plain"},        {".pdf", "application/pdf"},
  };
  static constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";
  if (content.substr(0, kPngMagic.size()) == kPngMagic) return "image/png";
  // An extension begins with its only dot, so at most one can match and the table's order does not
  // matter: "a.json" does not end in ".js".
  for (const auto& [ext, type] : kTypes)
    if (ends_with(k, ext)) return type;
  return "application/octet-stream";
}

AssetResolver::AssetResolver(const EmbeddedAssetSet& assets, ContentSecurityPolicy csp)
    : assets_(assets), csp_(std::move(csp)) {}

std::optional<std::string> AssetResolver::lookup(const std::string& key) const {
  const EmbeddedFile* f = assets_.find(key);
  if (!f) return std::nullopt;
  return brotli_decompress(f->data, f->size);
}

std::vector<std::string> AssetResolver::keys() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < assets_.count; ++i) out.emplace_back(assets_.files[i].path);
  return out;
}

AssetResponse AssetResolver::resolve(std::string_view request_path) const {
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::optional<std::string> decoded = percent_decode(raw);
  std::string path = decoded.value_or(std::string());
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  std::string key = "/" + path;
  const EmbeddedFile* file = decoded ? assets_.find(key) : nullptr;
  // The fallbacks are built from the first key before the loop changes it: "/patients" leads to
  // "/patients.html", "/patients/index.html" and "/index.html". A path that cannot be decoded has
  // no exact lookup and goes through the fallbacks of "/index.html".
  for (std::string next : {key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (file) break;
    TLOG_DEBUG("assets", "asset not found, trying fallback", {"path", key}, {"fallback", next});
    key = next;
    file = assets_.find(key);
  }

  AssetResponse resp;
  if (!file) {
    resp.status = 404;
    resp.mime_type = "text/plain";
    return resp;
  }
  resp.key = key;
  std::optional<std::string> body = brotli_decompress(file->data, file->size);
  if (!body) {
    TLOG_ERROR("assets", "embedded file cannot be decompressed", {"path", key});
    resp.status = 500;
    resp.mime_type = "text/plain";
    return resp;
  }
  resp.body = std::move(*body);
  resp.mime_type = mime_type_for(key, resp.body);
  // Goes by the key served, not the one requested, so a route answered with "/index.html" carries
  // the hashes of that page's scripts.
  if (ends_with(lower(key), ".html")) {
    resp.headers.emplace_back("Content-Security-Policy",
                              csp_.render_with_script_hashes(assets_.script_hashes_for(key)));
  }
  return resp;
}

}  // namespace tolvarek_desktop::shell
