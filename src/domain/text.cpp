/*
 * Text helpers for UTF-8 strings, built on ICU. Trimming, counting, splitting and listing
 * characters go through each_char(), which also steps over malformed bytes, while case changes and
 * folding convert to ICU's UTF-16 strings and back. Search folding answers from a table built once
 * on first use and hands text outside U+0000 to U+00FF to the full ICU path. to_text_lossy() does
 * its own decoding to replace malformed bytes.
 */
#include "domain/text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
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
    // U8_NEXT moves `i` past the character and sets `c` negative for a malformed sequence, which
    // callers still receive with its byte range. Returning false from `fn` ends the walk.
    U8_NEXT(bytes, i, n, c);
    if (!fn(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i))) return;
  }
}

// ASCII answered here (the White_Space property holds U+0009..U+000D and U+0020 there): a long
// text is mostly ASCII, and the property lookup is the cost of walking it.
bool is_space(UChar32 c) {
  if (c >= 0 && c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  // A malformed sequence is negative and counts as no space, so trim() and split_whitespace() keep
  // its bytes.
  return c >= 0 && u_isUWhiteSpace(c);
}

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
  // Printable ASCII at both ends (one whole character each): nothing to cut, nothing to walk.
  auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return std::string(s);
  // These starting values mean that nothing was found yet. If the text holds only white space they
  // stay as they are, start >= end, and the result is empty.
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

// Counts code points, not bytes or visible letters: "é" is 1 when precomposed and 2 when written
// as "e" with a combining accent. A malformed sequence counts as one.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  each_char(s, [&](UChar32, std::size_t, std::size_t) { return ++n, true; });
  return n;
}

bool contains_whitespace(std::string_view s) {
  bool found = false;
  // The assignment doubles as the stop signal: the walk ends at the first white space.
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
  // The last word has no space after it to close it, so it is added here.
  if (word_start != std::string_view::npos) words.emplace_back(s.substr(word_start));
  return words;
}

// The root locale keeps the result independent of the machine's language; Turkish rules, for
// instance, would map "i" to a dotted capital. The length can change, as "ß" becomes "SS".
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

// Stops after one character and returns its size in bytes: 2 for "é", 0 for empty text.
std::size_t first_char_bytes(std::string_view s) {
  std::size_t len = 0;
  each_char(s, [&](UChar32, std::size_t, std::size_t e) { return len = e, false; });
  return len;
}

std::string to_text_lossy(std::string_view text) {
  // Each maximal invalid subpart becomes one U+FFFD, as the Unicode standard recommends.
  std::string out;
  out.reserve(text.size());
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      // A run of ASCII is copied at once.
      std::size_t end = i + 1;
      while (end < n && b[end] < 0x80) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // `need` is the number of continuation bytes the lead byte calls for. It stays 0 for a byte
    // that cannot lead, which is then replaced on its own.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // The narrowed ranges apply to the second byte only. E0 and F0 exclude longer-than-needed
      // encodings, ED excludes surrogates, and F4 excludes values above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t len = 1;
    while (len <= need && i + len < n) {
      unsigned char cc = b[i + len];
      bool ok = len == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
      // The offending byte is not consumed, so it gets its own chance as a lead: E2 82 41 gives
      // one U+FFFD and then "A".
      if (!ok) break;
      ++len;
    }
    if (need > 0 && len == need + 1) {
      out.append(text.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

namespace {
std::string normalize_with_icu(std::string_view text);

// Text made only of U+0000..U+00FF folds character by character (nothing there composes with a
// neighbour or lowers by context), so each character's folding is looked up in a table made by
// the Unicode path itself. The search's SQL function runs this on every patient's names.
struct Latin1Folding {
  std::string folded[256];
  Latin1Folding() {
    for (unsigned cp = 0; cp < 256; ++cp) {
      std::string utf8;
      if (cp < 0x80) {
        utf8.push_back(static_cast<char>(cp));
      } else {
        // Two-byte UTF-8 form of U+0080 to U+00FF: U+00E9 becomes C3 A9, whose table entry is "e".
        utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
      folded[cp] = normalize_with_icu(utf8);
    }
  }
};
}  // namespace

std::string normalize_for_search(std::string_view text) {
  // Filled on the first call through normalize_with_icu(); later calls only read it.
  static const Latin1Folding table;
  std::string out;
  out.reserve(text.size());
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned cp = b[i];
    if (cp >= 0x80) {
      // Only the lead bytes C2 and C3 encode U+0080 to U+00FF. Anything else, including a cut or
      // malformed pair, discards the partial output and sends the whole text to ICU, because
      // accents and lower-casing there can depend on neighbouring characters.
      if ((cp != 0xC2 && cp != 0xC3) || i + 1 >= text.size() || (b[i + 1] & 0xC0) != 0x80) {
        return normalize_with_icu(text);
      }
      // Joins the two bytes and steps over the second: C3 A9 gives 0xC0 | 0x29 = 0xE9.
      cp = ((cp & 0x1F) << 6) | (b[++i] & 0x3F);
    }
    out += table.folded[cp];
  }
  return out;
}

namespace {
// NFD splits "é" into "e" and U+0301, the filter drops the mark, and lower-casing comes last. If
// ICU reports an error, the text is returned unfolded.
std::string normalize_with_icu(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString src =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString decomposed = nfd->normalize(src, status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (c < 0x300 || c > 0x36F) kept.append(c);
    // A character above U+FFFF takes two UTF-16 units, so the step depends on the character.
    i += U16_LENGTH(c);
  }
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}
}  // namespace

// Keeps letters, numbers and white space and drops the rest: "Jean-Paul" becomes "JeanPaul". NFKD
// also unfolds compatibility forms, so the ligature "ﬁ" becomes "fi" and "²" becomes "2". Case is
// left alone, and an ICU error gives an empty string.
std::string compatibility_word_chars(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return std::string();
  icu::UnicodeString decomposed = nfkd->normalize(from_utf8(text), status);
  if (U_FAILURE(status)) return std::string();
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    const auto mask = U_GET_GC_MASK(c);
    // Marks are tested first because some of them also have the Alphabetic property and would pass
    // the next test.
    if (mask & U_GC_M_MASK) continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (mask & U_GC_N_MASK) || is_space(c)) kept.append(c);
  }
  return to_utf8(kept);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, and the loop would not end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // The search resumes after the match in the unchanged source, so inserted text is not searched
    // again: replacing "a" by "aa" in "aba" gives "aabaa".
    pos = hit + from.size();
  }
  // Any match moves pos past 0, so 0 means no match and the text stays untouched.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace tolvarek_desktop::domain::text
