/*
 * Checks and tidies text arguments before they reach the services. Most validators trim first,
 * then measure or match, and return either the cleaned text or a CommandError. The optional ones,
 * apart from the plain length check, go through trim_optional, so a blank field counts as absent
 * and passes. The name functions at the end refuse nothing; they only rewrite case and spacing. No
 * state is kept between calls.
 */
#include "commands/utils.h"

#include <vector>

#include "domain/text.h"

namespace tolvarek_desktop::commands {

namespace text = domain::text;

namespace {
// The error messages below spell these three limits out as digits, so a changed limit needs its
// message changed too.
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxEmailChars = 255;
constexpr std::size_t kMaxPhoneChars = 20;

// Tests one code point against fixed ranges. A joined or modified emoji is caught as soon as one
// of its parts falls in a range. The first range also covers plain symbols such as the check mark
// U+2713, which are therefore refused as well.
bool is_emoji(char32_t c) {
  return (c >= 0x2600 && c <= 0x27BF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F1E0 && c <= 0x1F1FF) ||
         (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F700 && c <= 0x1FAFF);
}

bool email_form(std::string_view s) {
  if (text::contains_whitespace(s)) return false;
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  if (local.empty() || domain.empty()) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  return domain.front() != '.' && domain.back() != '.';
}

// Reads 1..max_digits ASCII digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, std::size_t min_digits, std::size_t max_digits, int& out) {
  // `pos` ends on the first character not read, even when the result is false. Callers pass at
  // most four digits, so `out` cannot overflow.
  std::size_t start = pos;
  out = 0;
  while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') out = out * 10 + (s[pos++] - '0');
  return pos - start >= min_digits;
}

// The year needs four digits, while month and day take one or two, so "2024-2-5" is accepted. For
// "2024-02-30" the leap year gives a max_day of 29 and the date is refused.
bool is_calendar_date(std::string_view s) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!read_number(s, pos, 4, 4, year)) return false;
  if (pos >= s.size() || s[pos++] != '-') return false;
  if (!read_number(s, pos, 1, 2, month)) return false;
  if (pos >= s.size() || s[pos++] != '-') return false;
  if (!read_number(s, pos, 1, 2, day)) return false;
  // Trailing text, such as a time after the date, is refused here.
  if (pos != s.size()) return false;
  // Must come before the table lookup, which uses month - 1 as its index.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max_day = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= max_day;
}
}  // namespace

std::optional<std::string> trim_optional(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Checked<std::string> validate_enum(std::string_view value, std::span<const std::string_view> allowed,
                                   std::string_view field) {
  std::string trimmed = text::trim(value);
  for (std::string_view a : allowed) {
    // The comparison is exact, so letter case counts.
    if (trimmed == a) return trimmed;
  }
  return CommandError::validation(std::string(field) + " is invalid");
}

Checked<std::string> validate_enum(std::string_view value, std::initializer_list<std::string_view> allowed,
                                   std::string_view field) {
  // The span points into the list's own array, which lives long enough for this call but must not
  // be kept.
  return validate_enum(value, std::span<const std::string_view>(allowed.begin(), allowed.size()), field);
}

Checked<std::string> validate_required_name(std::string_view value, std::string_view field) {
  std::string trimmed = text::trim(value);
  if (trimmed.empty()) return CommandError::validation(std::string(field) + " is required");
  // Decoded once for both the length and the emoji check, so an accented letter stored as one code
  // point counts as one character, however many bytes it takes.
  const std::vector<char32_t> chars = text::code_points(trimmed);
  if (chars.size() > kMaxNameChars) {
    return CommandError::validation(std::string(field) + " must be at most 100 characters");
  }
  for (char32_t c : chars) {
    if (is_emoji(c)) return CommandError::validation(std::string(field) + " must not contain emojis");
  }
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_max_length(const std::optional<std::string>& value,
                                                                 std::size_t max, std::string_view field) {
  // Measures the text as it came, without trimming: "ab " with a maximum of 2 is refused, and a
  // blank value stays present.
  if (value && text::char_count(*value) > max) {
    return CommandError::validation(std::string(field) + " must be at most " + std::to_string(max) + " characters");
  }
  return value;
}

Checked<std::optional<std::string>> validate_optional_sex(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  // Only capitals match, so "f" is refused. An absent value passes.
  if (trimmed && *trimmed != "F" && *trimmed != "M" && *trimmed != "X") {
    return CommandError::validation_field("sex", "must be one of F, M, X");
  }
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_email(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (!trimmed) return trimmed;
  if (text::char_count(*trimmed) > kMaxEmailChars) {
    return CommandError::validation_field("email", "must be at most 255 characters");
  }
  if (!email_form(*trimmed)) return CommandError::validation_field("email", "format is invalid");
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_phone(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  // Only the length is checked; letters and punctuation pass.
  if (trimmed && text::char_count(*trimmed) > kMaxPhoneChars) {
    return CommandError::validation_field("phone", "must be at most 20 characters");
  }
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_birth_date(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (trimmed && !is_calendar_date(*trimmed)) {
    return CommandError::validation_field("birth_date", "must use format YYYY-MM-DD");
  }
  return trimmed;
}

std::string capitalize_token(std::string_view token) {
  if (token.empty()) return {};
  // The length of the first character in bytes, so a multi-byte letter is not cut in half.
  const std::size_t first = text::first_char_bytes(token);
  return text::to_upper(token.substr(0, first)) + text::to_lower(token.substr(first));
}

std::string normalize_patient_first_name(std::string_view name) {
  std::string out;
  for (const std::string& word : text::split_whitespace(name)) {
    if (!out.empty()) out += ' ';
    std::size_t start = 0;
    // Walks the word from hyphen to hyphen. For "jean-pierre", the first pass finds the dash at 4,
    // adds "Jean" and "-", and sets start to 5; the second finds none, adds "Pierre" and stops.
    // After a trailing hyphen start equals the word's length, which substr accepts and turns into
    // an empty part.
    while (true) {
      const std::size_t dash = word.find('-', start);
      out += capitalize_token(std::string_view(word).substr(start, dash == std::string::npos ? std::string::npos : dash - start));
      if (dash == std::string::npos) break;
      out += '-';
      start = dash + 1;
    }
  }
  return out;
}

}  // namespace tolvarek_desktop::commands
