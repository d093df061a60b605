/*
 * Converts between local wall-clock values, epoch seconds and their text forms. The readers share
 * parse_pattern(), which refuses values out of range, so a parsed result is a real calendar date
 * and time of day. Going from wall clock to instant runs through local_instants(), and the
 * earliest and unique variants only choose from its list. The way back runs through local_at(), on
 * which the local date and year are built.
 */
#include "domain/local_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tolvarek_desktop::domain {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, because it indexes the table; is_valid_date() checks it
// first.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leap_year(year)) return 29;
  return kDays[month - 1];
}

// Reads `text` against a pattern of literal characters and the fields %Y (four digits) and %m,
// %d, %H, %M, %S (one or two digits). The whole text must be used.
std::optional<LocalDateTime> parse_pattern(std::string_view text, std::string_view pattern) {
  LocalDateTime out;
  // Zeros replace the 1970-01-01 defaults, so a date part that the pattern did not fill would fail
  // the validity check at the end instead of passing as a default.
  out.date = CivilDate{0, 0, 0};
  std::size_t pos = 0;
  // Reads greedily up to `max` digits and fails under `min`. With %Y, "12345-01-01" gives 1234,
  // and the '5' then fails against the '-' of the pattern.
  auto digits = [&](std::size_t min, std::size_t max) -> std::optional<int> {
    std::size_t n = 0;
    int value = 0;
    while (n < max && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++n;
    }
    if (n < min) return std::nullopt;
    return value;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      if (pos >= text.size() || text[pos] != pattern[i]) return std::nullopt;
      ++pos;
      continue;
    }
    ++i;
    // A pattern that ends in a bare '%' yields '\0' here and is refused by the default case.
    const char field = i < pattern.size() ? pattern[i] : '\0';
    const auto value = field == 'Y' ? digits(4, 4) : digits(1, 2);
    if (!value) return std::nullopt;
    switch (field) {
      case 'Y': out.date.year = *value; break;
      case 'm': out.date.month = *value; break;
      case 'd': out.date.day = *value; break;
      case 'H': out.hour = *value; break;
      case 'M': out.minute = *value; break;
      case 'S': out.second = *value; break;
      default: return std::nullopt;
    }
  }
  // Text left over after the pattern is refused, as is a well-formed but impossible value such as
  // 2023-02-29.
  if (pos != text.size() || !is_valid_local(out)) return std::nullopt;
  return out;
}

// struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2;
// from_tm() undoes both shifts. `isdst` tells mktime whether to read the time as standard (0) or
// daylight (1) time.
std::tm to_tm(const LocalDateTime& value, int isdst) {
  std::tm tm{};
  tm.tm_year = value.date.year - 1900;
  tm.tm_mon = value.date.month - 1;
  tm.tm_mday = value.date.day;
  tm.tm_hour = value.hour;
  tm.tm_min = value.minute;
  tm.tm_sec = value.second;
  tm.tm_isdst = isdst;
  return tm;
}

LocalDateTime from_tm(const std::tm& tm) {
  return LocalDateTime{CivilDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

// Built on the first call and shared from then on, so the reference can be kept.
const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

bool is_valid_date(const CivilDate& date) {
  // The order matters: days_in_month() below may only see a month from 1 to 12.
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  return date.day <= days_in_month(date.year, date.month);
}

bool is_valid_local(const LocalDateTime& value) {
  return is_valid_date(value.date) && value.hour >= 0 && value.hour <= 23 && value.minute >= 0 && value.minute <= 59 &&
         value.second >= 0 && value.second <= 59;
}

// Tries the wall clock once as standard time and once as daylight time. On an ordinary day one
// reading survives the check; in the hour repeated when clocks go back both do, as two different
// instants.
std::vector<std::int64_t> local_instants(const LocalDateTime& value) {
  std::vector<std::int64_t> found;
  if (!is_valid_local(value)) return found;
  // mktime normalises a wall clock the zone skips into a neighbouring one; only results that
  // read back as the same wall clock are real occurrences of it.
  for (const int isdst : {0, 1}) {
    // Filled afresh on each pass, because mktime rewrites the structure it is given.
    std::tm tm = to_tm(value, isdst);
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    // This also covers a failing mktime: its -1 is kept only if the zone really shows `value` at
    // that second.
    if (from_tm(back) != value) continue;
    const auto seconds = static_cast<std::int64_t>(t);
    // Both passes may reach the same instant; listing it twice would make unique_local_instant()
    // refuse a time that is not ambiguous.
    if (std::find(found.begin(), found.end(), seconds) == found.end()) found.push_back(seconds);
  }
  // Standard time is tried first but comes later in a repeated hour. Where the offset falls from
  // +2 to +1, 02:30 is found as 01:30 UTC and then 00:30 UTC; earliest_local_instant() relies on
  // the sorted order.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::int64_t> earliest_local_instant(const LocalDateTime& value) {
  const auto all = local_instants(value);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<std::int64_t> unique_local_instant(const LocalDateTime& value) {
  const auto all = local_instants(value);
  if (all.size() != 1) return std::nullopt;
  return all.front();
}

LocalDateTime local_at(std::int64_t epoch_seconds) {
  const auto t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return from_tm(tm);
}

LocalDateTime local_at(std::chrono::system_clock::time_point when) {
  // floor, not a cast, keeps instants before 1970 in their own second: half a second before the
  // epoch becomes -1, where truncation would give 0.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  return local_at(static_cast<std::int64_t>(secs));
}

CivilDate local_date(std::chrono::system_clock::time_point when) { return local_at(when).date; }

int local_year(std::chrono::system_clock::time_point when) { return local_date(when).year; }

std::string format_date(const CivilDate& date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buf;
}

// Seconds are not written: 09:05:59 becomes "T09h05", and parse_session_start() reads it back with
// second 0.
std::string format_session_start(const LocalDateTime& value) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02dh%02d", value.date.year, value.date.month, value.date.day,
                value.hour, value.minute);
  return buf;
}

std::optional<CivilDate> parse_iso_date(std::string_view text) {
  const auto parsed = parse_pattern(text, "%Y-%m-%d");
  if (!parsed) return std::nullopt;
  return parsed->date;
}

std::optional<LocalDateTime> parse_session_start(std::string_view text) {
  return parse_pattern(text, "%Y-%m-%dT%Hh%M");
}

std::optional<LocalDateTime> parse_colon_minutes(std::string_view text) {
  return parse_pattern(text, "%Y-%m-%dT%H:%M");
}

std::optional<LocalDateTime> parse_colon_seconds(std::string_view text) {
  return parse_pattern(text, "%Y-%m-%dT%H:%M:%S");
}

std::optional<LocalDateTime> parse_blank_seconds(std::string_view text) {
  return parse_pattern(text, "%Y-%m-%d %H:%M:%S");
}

}  // namespace tolvarek_desktop::domain
