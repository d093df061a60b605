/*
 * Checks reading and writing of RFC 3339 timestamps against instants built from plain numbers.
 * Formatting is tested together with parsing as a round trip, then parsing alone is given the
 * looser forms it accepts and the texts it must refuse. Expected instants come from one helper
 * that does calendar arithmetic with std::chrono, so they do not depend on the parser.
 */
#include "domain/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tolvarek_desktop::domain;
using namespace std::chrono;

UtcInstant at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long ns = 0) {
  return UtcInstant{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + nanoseconds{ns}};
}

TEST(Rfc3339, FractionIsTheShortestExactOfThreeSixOrNineDigits) {
  const struct {
    long long ns;
    const char* text;
  } cases[] = {
      {0, "2026-02-28T23:30:05Z"},
      {500000000, "2026-02-28T23:30:05.500Z"},
      {120000, "2026-02-28T23:30:05.000120Z"},
      {123456000, "2026-02-28T23:30:05.123456Z"},
      {1, "2026-02-28T23:30:05.000000001Z"},
      {123456789, "2026-02-28T23:30:05.123456789Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One instant serves both directions: 120000 ns must print as .000120, six digits because
    // three would lose it, and that text must read back as the same instant.
    const UtcInstant t = at(2026, 2, 28, 23, 30, 5, c.ns);
    EXPECT_EQ(format_rfc3339_utc(t), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), t);
  }
  EXPECT_EQ(format_rfc3339_utc(at(1999, 12, 31, 0, 0, 0, 7000000), "+00:00"), "1999-12-31T00:00:00.007+00:00");
  // Before 1970 the count since the epoch is negative, so the second must be rounded down: a
  // quarter second after 23:59:59 stays .250 of that second.
  EXPECT_EQ(format_rfc3339_utc(at(1969, 12, 31, 23, 59, 59, 250000000)), "1969-12-31T23:59:59.250Z");
}

TEST(Rfc3339, AcceptedFormsConvertToUtc) {
  const struct {
    const char* text;
    UtcInstant expected;
  } cases[] = {
      {"2026-03-01T01:30:00+02:00", at(2026, 2, 28, 23, 30, 0)},
      {"2026-02-28T20:00:00-05:30", at(2026, 3, 1, 1, 30, 0)},
      {"2026-02-28t20:00:00z", at(2026, 2, 28, 20, 0, 0)},
      {"2026-02-28 20:00:00Z", at(2026, 2, 28, 20, 0, 0)},
      {"2026-02-28T20:00:00.1234567891234Z", at(2026, 2, 28, 20, 0, 0, 123456789)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
  };
  // An offset is subtracted to reach UTC: 01:30 at +02:00 is 23:30 the day before, and 20:00 at
  // -05:30 is 01:30 the day after. Second 60 rolls into the next minute, and fraction digits past
  // the ninth are cut.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.expected);
  }
}

TEST(Rfc3339, MalformedOrUnrepresentableIsRejected) {
  // The last two texts are well formed but their years are refused; the others break the grammar
  // or name a date or time that does not exist.
  for (const char* text :
       {"", "2026-02-28", "2026-02-28T20:00:00", "2026-02-28T20:00Z", "2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-02-28T24:00:00Z", "2026-02-28T20:60:00Z", "2026-02-28T20:00:00.Z",
        "2026-02-28T20:00:00Z ", "2026-02-28T20:00:00+0200", "2026-02-28T20:00:00+24:00", "26-02-28T20:00:00Z",
        "2026-02-28X20:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text).has_value());
  }
}

}  // namespace
