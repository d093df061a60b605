/*
 * Writes text between double quotes with its special characters escaped, and shortens long text
 * for messages. `append_string_literal` does the quoting in one pass over the bytes: bytes from
 * 0x80 up are copied or checked as UTF-8, common characters take short escapes, and the remaining
 * control characters go to `append_control`. `string_literal` wraps it for callers that want a new
 * string. `quoted_prefix` uses the same UTF-8 check to cut between characters.
 */
#include "types/string_literal.h"

#include <cstdint>

namespace tolvarek_types {

namespace {

// Bytes of the valid UTF-8 sequence that starts `s`, or 0 when none does (a stray continuation
// byte, a cut sequence, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t valid_sequence_length(std::string_view s) {
  // Needs a non-empty `s`. An ASCII byte matches none of the lead patterns below and gives 0 as
  // well: `append_string_literal` calls this for bytes from 0x80 up, and `quoted_prefix` takes 0
  // as a step of one byte.
  const auto c = static_cast<unsigned char>(s[0]);
  const std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9 this
  // is 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[k]);
    if ((cc >> 6) != 0x2) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The bit patterns alone accept more than UTF-8 allows. C0 80, for instance, decodes to 0 in two
  // bytes, which is below 0x80 and so overlong.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

void append_control(std::string& out, unsigned char c, LiteralStyle::Control control) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  switch (control) {
    case LiteralStyle::Control::Json:
    case LiteralStyle::Control::JsonUpper: {
      const char* hex = control == LiteralStyle::Control::Json ? kLower : kUpper;
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      return;
    }
    case LiteralStyle::Control::Braced:
      out += "\\u{";
      if (c >> 4) out += kLower[c >> 4];
      out += kLower[c & 0xF];
      out += '}';
      return;
  }
}

}  // namespace

void append_string_literal(std::string& out, std::string_view text, const LiteralStyle& style) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Without replacement, bytes from 0x80 up are copied one by one and unchecked, so valid
      // UTF-8 comes out intact and invalid input stays invalid.
      const std::size_t n = style.replace_invalid_utf8 ? valid_sequence_length(text.substr(i)) : 1;
      if (n == 0) {
        // U+FFFD in UTF-8. One input byte is consumed per replacement, so a sequence cut to E2 82
        // gives two of them.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    // Advances before the switch because its `continue` statements go straight back to the while
    // loop.
    ++i;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b':
        if (style.short_backspace_formfeed) {
          out += "\\b";
          continue;
        }
        break;
      case '\f':
        if (style.short_backspace_formfeed) {
          out += "\\f";
          continue;
        }
        break;
      default: break;
    }
    if (c < 0x20 || (c == 0x7F && style.escape_delete)) {
      append_control(out, c, style.control);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string string_literal(std::string_view text, const LiteralStyle& style) {
  std::string out;
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  append_string_literal(out, text, style);
  return out;
}

std::string quoted_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size(); ++chars) {
    // Tested while text remains, so a text of exactly `max_chars` characters returns whole: with a
    // limit of 3, "abc" stays and "abcd" becomes "abc…". No quotes are added and nothing is
    // escaped.
    if (chars == max_chars) return std::string(text.substr(0, pos)) + "\u2026";
    const std::size_t n = valid_sequence_length(text.substr(pos));
    pos += n == 0 ? 1 : n;
  }
  return std::string(text);
}

}  // namespace tolvarek_types
