/*
 * Takes URLs apart with libcurl's URL API and percent-encodes text byte by byte. same_origin
 * relies on parse_absolute_url to lower-case the scheme and host and to fill in default ports, so
 * comparing plain strings is enough.
 */
#include "services/auth_http/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace tolvarek_desktop::services {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  // A missing part and a failed lookup both give an empty string. libcurl allocates `value`, so it
  // is copied and then released with curl_free.
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

domain::Result<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::string("out of memory");
  // curl_url_set needs a terminated string, which a string_view does not promise.
  const std::string input(text);
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  ParsedUrl out;
  out.url = part(u.get(), CURLUPART_URL);
  out.scheme = lower(part(u.get(), CURLUPART_SCHEME));
  out.host = lower(part(u.get(), CURLUPART_HOST));
  out.port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.path = part(u.get(), CURLUPART_PATH);
  out.query = part(u.get(), CURLUPART_QUERY);
  return out;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = parse_absolute_url(a);
  auto y = parse_absolute_url(b);
  if (!x || !y) return false;
  const ParsedUrl& p = x.value();
  const ParsedUrl& q = y.value();
  // Without the empty-host test, two URLs of one scheme that have no host would compare equal.
  if (p.host.empty() || q.host.empty() || p.scheme == "file" || p.scheme == "data") return false;
  return p.scheme == q.scheme && p.host == q.host && p.port == q.port;
}

namespace {

template <typename Keep>
std::string percent_encode(std::string_view text, Keep keep, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Plain ranges rather than isalnum, whose answer depends on the locale.
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      // The high four bits, then the low four: a UTF-8 "é" is the bytes C3 A9 and becomes
      // "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
  return percent_encode(
      segment, [](unsigned char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }, false);
}

std::string encode_query_component(std::string_view text, bool blank_as_plus) {
  return percent_encode(
      text, [](unsigned char c) { return c == '*' || c == '-' || c == '.' || c == '_'; }, blank_as_plus);
}

}  // namespace tolvarek_desktop::services
