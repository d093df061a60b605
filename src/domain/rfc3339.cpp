/*
 * Reads and writes RFC 3339 timestamps as UTC instants. The parser checks fixed positions up to
 * the seconds, then moves a cursor through the optional fraction and the required offset, which
 * must end the text. The writer splits the instant into day and time of day and picks the
 * fraction's width.
 */
#include "domain/rfc3339.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace tolvarek_desktop::domain {

namespace {

// Checks the bounds itself and sets `out` only on success, so callers can chain calls without
// testing the length first.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

bool expect(std::string_view s, std::size_t at, char c) { return at < s.size() && s[at] == c; }

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || !expect(s, 4, '-') || !digits(s, 5, 2, month) || !expect(s, 7, '-') ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s.size() <= 10 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
  if (!digits(s, 11, 2, hour) || !expect(s, 13, ':') || !digits(s, 14, 2, minute) || !expect(s, 16, ':') ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  // Second 60 is let through in any minute; the sum below carries it into the next one.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (expect(s, at, '.')) {
    ++at;
    const std::size_t start = at;
    // The scale is the weight of the next digit in nanoseconds: ".25" adds 200000000 and 50000000.
    // After nine digits it reaches 0, so further digits are read but add nothing.
    std::int64_t scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point needs at least one digit after it.
    if (at == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (expect(s, at, 'Z') || expect(s, at, 'z')) {
    ++at;
  } else if (expect(s, at, '+') || expect(s, at, '-')) {
    const int sign = s[at] == '-' ? -1 : 1;
    int off_h, off_m;
    if (!digits(s, at + 1, 2, off_h) || !expect(s, at + 3, ':') || !digits(s, at + 4, 2, off_m)) return std::nullopt;
    if (off_h > 23 || off_m > 59) return std::nullopt;
    offset_minutes = sign * (off_h * 60 + off_m);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;

  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // Refuses month 0 or 13 and days the month lacks, such as 30 February, before the date is turned
  // into a day count.
  if (!date.ok()) return std::nullopt;
  // The offset is subtracted because local time is UTC plus offset: 12:00:00+02:00 is 10:00:00
  // UTC.
  const std::int64_t secs = sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second -
                            std::int64_t{offset_minutes} * 60;
  // Keep clear of the edges of the nanosecond clock.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  // The spare second in the limit leaves room for the nanoseconds added below, so the 64-bit count
  // cannot overflow.
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return UtcInstant{nanoseconds{secs * 1000000000 + nanos}};
}

std::string format_rfc3339_utc(UtcInstant instant, std::string_view suffix) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is not negative before 1970: one nanosecond
  // before the epoch prints as 1969-12-31T23:59:59.999999999.
  const auto day_start = floor<days>(instant);
  const year_month_day date{day_start};
  const hh_mm_ss<nanoseconds> time{instant - day_start};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = buf;
  const long long frac = time.subseconds().count();
  if (frac != 0) {
    // 500000000 is written ".500", 1000 is ".000001" and 1500 is ".000001500".
    if (frac % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", frac / 1000000);
    else if (frac % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", frac / 1000);
    else std::snprintf(buf, sizeof buf, ".%09lld", frac);
    out += buf;
  }
  // The suffix is only appended; it does not shift the time.
  out += suffix;
  return out;
}

}  // namespace tolvarek_desktop::domain
