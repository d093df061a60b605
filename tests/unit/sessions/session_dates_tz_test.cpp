// Runs under TZ=Europe/Paris (set by CTest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "services/imports/common/date_parsing.h"
#include "services/sessions/session_date_helpers.h"

namespace {

using namespace tolvarek_desktop;
using services::sessions::naive_datetime_to_local_epoch_ms;
using services::sessions::normalize_session_datetime;
using services::sessions::parse_date_input;
using services::sessions::parse_session_date_to_epoch_ms;

class SessionDatesParis : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Null is tested before the string is built, and the fatal failure keeps the test body from
    // running: the expected texts hold only for Paris.
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "Europe/Paris") << "run through CTest, which sets TZ";
  }
};

TEST_F(SessionDatesParis, NormalisationOfEveryAcceptedForm) {
  struct Case {
    const char* input;
    const char* stored;
  };
  // Forms with an offset are converted to Paris time: 10:05 at +02:00 is 08:05 UTC and thus 09h05
  // in March, and 23:30 UTC on 31 December falls in the next year. Forms without one keep their
  // clock time. The last two inputs are an hour apart yet give one stored text, so the pass cannot
  // be read back from it.
  const Case cases[] = {
      {"2025-03-14T09h05", "2025-03-14T09h05"},
      {"  2025-03-14T09:05 \t", "2025-03-14T09h05"},
      {"2025-03-14T08:05:00Z", "2025-03-14T09h05"},
      {"2025-03-14T08:05:59.900Z", "2025-03-14T09h05"},  // seconds dropped, never rounded up
      {"2025-03-14T10:05:00+02:00", "2025-03-14T09h05"},
      {"2025-07-14T07:05:00+00:00", "2025-07-14T09h05"},  // summer time: UTC+2
      {"2025-12-31T23:30:00Z", "2026-01-01T00h30"},
      {"2025-10-26T00:30:00Z", "2025-10-26T02h30"},  // first pass of the repeated hour
      {"2025-10-26T01:30:00Z", "2025-10-26T02h30"},  // second pass
  };
  for (const auto& c : cases) {
    const auto out = normalize_session_datetime(c.input);
    ASSERT_TRUE(out) << c.input << ": " << out.error().message();
    EXPECT_EQ(out.value(), c.stored) << c.input;
  }
}

TEST_F(SessionDatesParis, NormalisationRefusals) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Blank input has its own message; a wrong shape and an impossible day such as 30 February share
  // the other one.
  const Case cases[] = {
      {"   ", "[date_start] is required"},
      {"2025-03-14T09:05:30", "[date_start] must be YYYY-MM-DDTHHhmm"},  // seconds without a zone
      {"2025-03-14", "[date_start] must be YYYY-MM-DDTHHhmm"},
      {"14/03/2025 09:05", "[date_start] must be YYYY-MM-DDTHHhmm"},
      {"2025-02-30T09h05", "[date_start] must be YYYY-MM-DDTHHhmm"},
  };
  for (const auto& c : cases) {
    const auto out = normalize_session_datetime(c.input);
    ASSERT_FALSE(out) << c.input;
    EXPECT_EQ(out.error().kind(), services::ServiceError::Kind::ValidationError);
    EXPECT_EQ(out.error().message(), c.message) << c.input;
  }
}

TEST_F(SessionDatesParis, InstantsOfStartsAroundTheClockChanges) {
  struct Case {
    const char* input;
    // As 0 marks a refusal, the epoch itself cannot be an expected instant in this table.
    std::int64_t ms;  // 0: refused with `error`
    const char* error;
  };
  // 09h05 in Paris in March is 08:05 UTC, 1741939500 seconds. A start in the skipped hour has the
  // right shape, so it gets a message of its own, apart from the one for malformed text.
  const Case cases[] = {
      {"2025-03-14T09h05", 1741939500000, ""},
      {"2025-03-14T09:05", 1741939500000, ""},
      {" 2025-03-14T08:05:00.9999Z ", 1741939500999, ""},  // its own offset, fraction cut to the millisecond
      {"2025-10-26T02h30", 1761438600000, ""},             // repeated hour: the earlier pass
      {"2025-03-30T02h30", 0, "session date_start is invalid in local timezone"},
      {"2025-03-30T02:30", 0, "session date_start is invalid in local timezone"},
      {"2025-03-14 09h05", 0, "session date_start must be YYYY-MM-DDTHHhmm"},
      {"", 0, "session date_start must be YYYY-MM-DDTHHhmm"},
  };
  for (const auto& c : cases) {
    const auto out = parse_session_date_to_epoch_ms(c.input);
    if (c.ms != 0) {
      ASSERT_TRUE(out) << c.input << ": " << out.error();
      EXPECT_EQ(out.value(), c.ms) << c.input;
    } else {
      ASSERT_FALSE(out) << c.input;
      EXPECT_EQ(out.error(), c.error) << c.input;
    }
  }
  const domain::LocalDateTime repeated{domain::CivilDate{2025, 10, 26}, 2, 59, 0};
  // 1761443940 seconds is 02:59 on the second pass, 01:59 UTC; taking off one hour gives the first
  // pass, which is the one expected.
  EXPECT_EQ(naive_datetime_to_local_epoch_ms(repeated).value(), 1761443940000 - 3600000);
}

TEST(SessionDateInput, StrictDayArguments) {
  // Outer spaces are allowed, but the rest must be a real day with all its digits and nothing
  // after it. The second argument names the field in the message.
  const auto ok = parse_date_input(" 2025-01-31 ", "date_from");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value(), (domain::CivilDate{2025, 1, 31}));
  for (const char* bad : {"31/01/2025", "2025-01-32", "2025-01-31T00:00", "", "2025-1-31", "2025-01-3"}) {
    const auto out = parse_date_input(bad, "date_from");
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().message(), "date_from must be YYYY-MM-DD") << bad;
    EXPECT_EQ(out.error().kind(), services::ServiceError::Kind::ValidationError);
  }
}

TEST(LenientDates, SixOrdersDayFirst) {
  struct Case {
    const char* text;
    std::optional<domain::CivilDate> date;
  };
  // Day first wins over month first: 03/04/2025 is 3 April, and 12/31/2025 becomes 31 December
  // only because there is no month 31. 31/31/2025 fits neither reading. A time after the day is
  // ignored, and dots are taken day first but not year first.
  const Case cases[] = {
      {"2025-03-14", domain::CivilDate{2025, 3, 14}},
      {"03/04/2025", domain::CivilDate{2025, 4, 3}},  // day first when both readings work
      {"12/31/2025", domain::CivilDate{2025, 12, 31}},
      {"14.03.2025", domain::CivilDate{2025, 3, 14}},
      {"2025/03/14 10:30", domain::CivilDate{2025, 3, 14}},
      {"14-03-2025", domain::CivilDate{2025, 3, 14}},
      {"2025-03-14T10:30:00Z", domain::CivilDate{2025, 3, 14}},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {"31/31/2025", std::nullopt},
      {"2025.03.14", std::nullopt},
      {"14 mars 2025", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(services::parse_date_multi_format(c.text), c.date) << c.text;
}

}  // namespace
