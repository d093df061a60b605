#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvarek_desktop::services::vault {

// Passwords are only trimmed to decide whether they are blank or long enough; the untrimmed
// text is what gets used. White space here is Unicode's White_Space set.
namespace detail {
inline bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Decodes the code point at `i` (invalid bytes count as one non-space unit).
inline std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  std::uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return c;
}
}  // namespace detail

inline std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!detail::is_white_space(detail::decode_at(s, start, len))) break;
    start += len;
  }
  std::size_t end = start;
  std::size_t last_kept_end = start;
  while (end < s.size()) {
    std::size_t len;
    bool space = detail::is_white_space(detail::decode_at(s, end, len));
    end += len;
    if (!space) last_kept_end = end;
  }
  return s.substr(start, last_kept_end - start);
}

inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// Unicode characters (code points) of a UTF-8 text.
inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len;
    detail::decode_at(s, i, len);
    i += len;
  }
  return n;
}

}  // namespace tolvarek_desktop::services::vault
