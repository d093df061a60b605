#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware text helpers over UTF-8. "White space" is the Unicode White_Space property
// (spaces, tabs, line breaks, no-break and the other Unicode spaces); lengths are counted in
// code points, never bytes.
namespace tolvarek_desktop::domain::text {

std::string trim(std::string_view s);
// Code points; an invalid UTF-8 byte counts as one.
std::size_t char_count(std::string_view s);
bool contains_whitespace(std::string_view s);
// The non-empty runs between white space.
std::vector<std::string> split_whitespace(std::string_view s);
// Full Unicode case mapping (one character may become several; final sigma applies).
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// Code points of `s`; invalid bytes become U+FFFD.
std::vector<char32_t> code_points(std::string_view s);
// Byte length of the first code point of `s` (0 for an empty text).
std::size_t first_char_bytes(std::string_view s);
// `text` with each maximal invalid UTF-8 subpart replaced by one U+FFFD.
std::string to_text_lossy(std::string_view text);
// Folds accents and case for name search: canonical decomposition, combining marks
// U+0300..U+036F dropped, then lower-cased (final sigma applies); never recomposed or trimmed.
// Takes valid UTF-8. The SQL function normalize_search runs it too, after refusing anything else.
std::string normalize_for_search(std::string_view text);
// Compatibility decomposition (NFKD) with every combining mark (Mn, Mc, Me) dropped, keeping only
// alphabetic characters, numbers (Nd, Nl, No) and white space: the core of the concept label key.
std::string compatibility_word_chars(std::string_view text);
// Every occurrence of `from` in `text` replaced by `to`, left to right, never inside a
// replacement; an empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace tolvarek_desktop::domain::text
