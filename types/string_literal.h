#pragma once

#include <string>
#include <string_view>

// A text between double quotes with its special characters escaped: the JSON string literal of the
// log lines, and the two close notations also written here (TOML basic strings in the account's
// config file, found strings quoted in reader messages). Quotes, backslashes, line feeds, carriage
// returns and tabs always take their short escapes; the styles differ only in the rest.
namespace tolvarek_types {

struct LiteralStyle {
  enum class Control {
    Json,       // \u001f
    JsonUpper,  // \u001F
    Braced,     // \u{1f}
  };
  Control control = Control::Json;
  bool short_backspace_formfeed = false;  // \b and \f rather than their numbered escapes
  bool escape_delete = false;             // U+007F escaped like the other control characters
  bool replace_invalid_utf8 = false;      // each byte outside a valid UTF-8 sequence becomes U+FFFD
};

inline constexpr LiteralStyle kJsonLiteral{LiteralStyle::Control::Json, false, false, true};
// The caller refuses text that is not UTF-8 before quoting it.
inline constexpr LiteralStyle kTomlLiteral{LiteralStyle::Control::JsonUpper, true, true, false};
inline constexpr LiteralStyle kMessageLiteral{LiteralStyle::Control::Braced, false, true, false};

// The first `max_chars` characters of `text` followed by "…" when there were more, so that an error
// quoting a value stays short whatever was sent (a byte outside valid UTF-8 counts as one).
inline constexpr std::size_t kQuotedPrefixChars = 80;
std::string quoted_prefix(std::string_view text, std::size_t max_chars = kQuotedPrefixChars);

void append_string_literal(std::string& out, std::string_view text, const LiteralStyle& style = kJsonLiteral);
std::string string_literal(std::string_view text, const LiteralStyle& style = kJsonLiteral);

}  // namespace tolvarek_types
