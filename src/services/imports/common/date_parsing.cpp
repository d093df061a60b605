/*
 * Reads dates written in digits into calendar dates that exist. `read_numeric_date` reads one
 * exact form, and the two parsers cut off a time part and try forms in a fixed order until one
 * succeeds.
 */
#include "services/imports/common/date_parsing.h"

#include <string>

#include "domain/text.h"

namespace tolvarek_desktop::services {

std::optional<domain::CivilDate> read_numeric_date(std::string_view text, char sep, bool year_first, bool month_first) {
  int parts[3] = {0, 0, 0};
  std::size_t widths[3] = {0, 0, 0};
  std::size_t part = 0;
  for (const char c : text) {
    if (c == sep) {
      if (++part > 2) return std::nullopt;
      continue;
    }
    // The cap of four digits also keeps `parts` far from overflowing.
    if (c < '0' || c > '9' || widths[part] >= 4) return std::nullopt;
    parts[part] = parts[part] * 10 + (c - '0');
    ++widths[part];
  }
  if (part != 2) return std::nullopt;
  const std::size_t year_at = year_first ? 0 : 2;
  // Tests the width, not the value, so 03/04/25 is refused instead of being read as the year 25.
  if (widths[year_at] != 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != year_at && (widths[i] < 1 || widths[i] > 2)) return std::nullopt;
  }
  domain::CivilDate date;
  date.year = parts[year_at];
  if (year_first) {
    date.month = parts[1];
    date.day = parts[2];
  } else if (month_first) {
    date.month = parts[0];
    date.day = parts[1];
  } else {
    date.day = parts[0];
    date.month = parts[1];
  }
  if (!domain::is_valid_date(date)) return std::nullopt;
  return date;
}

std::optional<domain::CivilDate> parse_date_multi_format(std::string_view text) {
  std::string rest = domain::text::trim(text);
  if (rest.empty()) return std::nullopt;
  rest = rest.substr(0, rest.find('T'));
  rest = rest.substr(0, rest.find(' '));
  struct Form {
    char sep;
    bool year_first;
    bool month_first;
  };
  // The order settles ambiguous dates: 04/25/2025 fails day-first because there is no month 25,
  // and only then reads month-first as 25 April.
  static constexpr Form kForms[] = {
      {'-', true, false},   // %Y-%m-%d
      {'/', false, false},  // %d/%m/%Y
      {'.', false, false},  // %d.%m.%Y
      {'/', true, false},   // %Y/%m/%d
      {'/', false, true},   // %m/%d/%Y
      {'-', false, false},  // %d-%m-%Y
  };
  for (const auto& form : kForms) {
    if (auto date = read_numeric_date(rest, form.sep, form.year_first, form.month_first)) return date;
  }
  return std::nullopt;
}

std::optional<domain::CivilDate> parse_bank_date(std::string_view text) {
  if (auto date = parse_date_multi_format(text)) return date;
  std::string rest = domain::text::trim(text);
  rest = rest.substr(0, rest.find('T'));
  rest = rest.substr(0, rest.find(' '));
  for (const char sep : {'/', '.', '-'}) {
    const auto first = rest.find(sep);
    const auto last = rest.rfind(sep);
    // Needs two different separators and exactly two characters after the last one. For 08/12/26
    // the last is at 5 and 8 - 5 - 1 = 2, so the text becomes 08/12/2026.
    if (first == std::string::npos || first == last || rest.size() - last - 1 != 2) continue;
    // The same day-first reading with the century written out.
    std::string full = rest.substr(0, last + 1) + "20" + rest.substr(last + 1);
    if (auto date = read_numeric_date(full, sep, false)) return date;
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services
