#include "domain/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolvarek_desktop::domain::text {

namespace {
// Walks `s` code point by code point: fn(code_point_or_negative, begin_byte, end_byte).
template <typename F>
void each_char(std::string_view s, F&& fn) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (!fn(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i))) return;
  }
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
}  // namespace

std::string trim(std::string_view s) {
  std::size_t start = s.size();
  std::size_t end = 0;
  each_char(s, [&](UChar32 c, std::size_t b, std::size_t e) {
    if (!is_space(c)) {
      if (start == s.size()) start = b;
      end = e;
    }
    return true;
  });
  if (start >= end) return {};
  return std::string(s.substr(start, end - start));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  each_char(s, [&](UChar32, std::size_t, std::size_t) { return ++n, true; });
  return n;
}

bool contains_whitespace(std::string_view s) {
  bool found = false;
  each_char(s, [&](UChar32 c, std::size_t, std::size_t) { return !(found = is_space(c)); });
  return found;
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> words;
  std::size_t word_start = std::string_view::npos;
  each_char(s, [&](UChar32 c, std::size_t b, std::size_t) {
    if (is_space(c)) {
      if (word_start != std::string_view::npos) words.emplace_back(s.substr(word_start, b - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = b;
    }
    return true;
  });
  if (word_start != std::string_view::npos) words.emplace_back(s.substr(word_start));
  return words;
}

std::string to_upper(std::string_view s) { return to_utf8(from_utf8(s).toUpper(icu::Locale::getRoot())); }

std::string to_lower(std::string_view s) { return to_utf8(from_utf8(s).toLower(icu::Locale::getRoot())); }

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  each_char(s, [&](UChar32 c, std::size_t, std::size_t) {
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    return true;
  });
  return out;
}

std::size_t first_char_bytes(std::string_view s) {
  std::size_t len = 0;
  each_char(s, [&](UChar32, std::size_t, std::size_t e) { return len = e, false; });
  return len;
}

}  // namespace tolvarek_desktop::domain::text
