/*
 * Pins which texts the date and time parsers accept and what the formatters write, with no time
 * zone involved. One table sends each text through three parsers, since a form that one accepts
 * must be refused by the others. Exact values are then compared, because the table only tells
 * whether a parse succeeded.
 */
#include "domain/local_time.h"

#include <gtest/gtest.h>

namespace {

using namespace tolvarek_desktop::domain;

TEST(LocalTimeParsing, StrictFormsReadTheWholeTextOrNothing) {
  struct Case {
    const char* text;
    bool session_form;
    bool colon_minutes;
    bool colon_seconds;
  };
  // At most one flag is true per row; a row with none must be refused by all three parsers.
  // February 29 passes for 2024, a leap year, and fails for 2025.
  const Case cases[] = {
      {"2025-03-14T09h05", true, false, false},
      {"2025-03-14T09:05", false, true, false},
      {"2025-03-14T09:05:30", false, false, true},
      {"2025-03-14T9h5", true, false, false},  // one-digit fields are read, as the C library's %H does
      {" 2025-03-14T09h05", false, false, false},
      {"2025-03-14T09h05 ", false, false, false},
      {"2025-03-14T09h05Z", false, false, false},
      {"2025-13-14T09h05", false, false, false},
      {"2025-02-29T09h05", false, false, false},
      {"2024-02-29T09h05", true, false, false},
      {"2025-03-14T24h00", false, false, false},
      {"2025-03-14T09h60", false, false, false},
      {"2025-03-14T09:05:60", false, false, false},
      {"25-03-14T09h05", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_session_start(c.text).has_value(), c.session_form) << c.text;
    EXPECT_EQ(parse_colon_minutes(c.text).has_value(), c.colon_minutes) << c.text;
    EXPECT_EQ(parse_colon_seconds(c.text).has_value(), c.colon_seconds) << c.text;
  }
  // The session form carries no seconds, so they come back as 0.
  EXPECT_EQ(parse_session_start("2025-03-14T09h05"), (LocalDateTime{CivilDate{2025, 3, 14}, 9, 5, 0}));
  EXPECT_EQ(parse_colon_seconds("2025-03-14T09:05:30"), (LocalDateTime{CivilDate{2025, 3, 14}, 9, 5, 30}));
  EXPECT_EQ(parse_blank_seconds("2025-03-14 09:05:30"), (LocalDateTime{CivilDate{2025, 3, 14}, 9, 5, 30}));
}

TEST(LocalTimeParsing, DatesAndTheirTexts) {
  EXPECT_EQ(parse_iso_date("2025-01-31"), (CivilDate{2025, 1, 31}));
  // April has 30 days: a well-formed text still needs a real calendar date.
  EXPECT_EQ(parse_iso_date("2025-04-31"), std::nullopt);
  EXPECT_EQ(parse_iso_date("31/01/2025"), std::nullopt);
  EXPECT_EQ(parse_iso_date("2025-01-31T00:00"), std::nullopt);
  // The year is padded to four digits, so 987 becomes 0987.
  EXPECT_EQ(format_date(CivilDate{987, 3, 4}), "0987-03-04");
  // Seconds are dropped, not rounded: 09:05:59 gives 09h05, not 09h06.
  EXPECT_EQ(format_session_start(LocalDateTime{CivilDate{2025, 3, 14}, 9, 5, 59}), "2025-03-14T09h05");
}

}  // namespace
