/*
 * Reads settings from the environment and gives absence as an empty optional. The text readers
 * pass values through the UTF-8 check, while the home folder is taken as raw path bytes.
 */
#include "runtime/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvarek_desktop::runtime {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length: 0xC3 starts with 110, so n is 2. A stray
    // continuation byte such as 0x80 matches nothing, gives 0 and is refused.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
      // U+00E9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::optional<std::string> text_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> non_empty_text_env(const char* name) {
  auto v = text_env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace tolvarek_desktop::runtime
