/*
 * Exercises the session validation rules one by one: timing, tariff, motive, payment method and
 * overlap. The fixture supplies a fixed clock, a database and helpers that insert rows, and the
 * validators that take a connection judge a proposed session against what the test has stored so
 * far. That makes the order of inserts and calls part of the motive and payment tests. Expected
 * results are mostly exact messages, so rewording an error, or dropping its bracketed field
 * prefix, fails here.
 */
#include "services/sessions/session_validation.h"

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
using services::ServiceError;
namespace sessions = services::sessions;

using SessionRules = SessionFixture;

// Flattens a result into one string so that success and each refusal fit the same table column.
// The error is read only when the result is false.
std::string message_of(const services::Checked<void>& r) { return r ? "ok" : r.error().message(); }

// Status and time must agree: to_do needs a session that has not ended, completed and no_show need
// one that has, and cancelled passes on both sides. An unreadable start is reported against
// date_start, not status.
TEST_F(SessionRules, TimingJudgesTheEndAgainstTheClock) {
  // The clock stands at 2025-06-15T10:00:00Z; starts are read as wall clock in the local zone,
  // so the cases stay days away from it.
  struct Case {
    const char* status;
    const char* start;
    std::int64_t duration;
    const char* expected;
  };
  const Case cases[] = {
      {"to_do", "2025-06-20T09h00", 45, "ok"},
      {"cancelled", "2025-06-20T09h00", 45, "ok"},
      {"completed", "2025-06-20T09h00", 45, "[status] future sessions must use to_do or cancelled status"},
      {"no_show", "2025-06-20T09h00", 45, "[status] future sessions must use to_do or cancelled status"},
      {"to_do", "2025-06-10T09h00", 45, "[status] to_do status is only allowed for future sessions"},
      {"completed", "2025-06-10T09h00", 45, "ok"},
      {"no_show", "2025-06-10T09h00", 45, "ok"},
      {"cancelled", "2025-06-10T09h00", 45, "ok"},
      {"to_do", "not a date", 45, "[date_start] session date_start must be YYYY-MM-DDTHHhmm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(sessions::validate_session_status_timing(c.status, c.start, c.duration, clock_)), c.expected)
        << c.status << " " << c.start;
  }
}

TEST_F(SessionRules, TimingAtTheExactEndCountsAsEnded) {
  // Started 45 minutes before the clock (an RFC 3339 start carries its own offset).
  const char* start = "2025-06-15T09:15:00Z";
  // 09:15 plus 45 minutes is 10:00, exactly the clock's time, so an end equal to now already
  // counts as past. With 46 minutes the end is 10:01 and both verdicts flip.
  EXPECT_EQ(message_of(sessions::validate_session_status_timing("to_do", start, 45, clock_)),
            "[status] to_do status is only allowed for future sessions");
  EXPECT_EQ(message_of(sessions::validate_session_status_timing("completed", start, 45, clock_)), "ok");
  // One more minute and it has not ended: completed is refused until its end.
  EXPECT_EQ(message_of(sessions::validate_session_status_timing("completed", start, 46, clock_)),
            "[status] future sessions must use to_do or cancelled status");
  EXPECT_EQ(message_of(sessions::validate_session_status_timing("to_do", start, 46, clock_)), "ok");
}

TEST_F(SessionRules, TariffMustBeActiveAndMatchTheStatus) {
  // The third argument decides whether the tariff is active and the fourth whether it is a
  // cancellation tariff; the defaults used for the ordinary one pass as active and not for
  // cancellation.
  const auto ordinary = add_tariff(6000);
  const auto inactive = add_tariff(5000, "EUR", false);
  const auto cancellation = add_tariff(0, "EUR", true, true);
  struct Case {
    // Without a tariff there is nothing to check, so even no_show passes. An id that matches no
    // row is refused with a message that has no field prefix, unlike the rule violations.
    std::optional<std::int64_t> tariff;
    const char* status;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "no_show", "ok"},
      {ordinary, "completed", "ok"},
      {cancellation, "cancelled", "ok"},
      {cancellation, "no_show", "ok"},
      {inactive, "cancelled", "[tariff_id] tariff must be active"},  // activity is judged first
      {ordinary, "no_show", "[tariff_id] cancelled/no_show sessions require a cancellation tariff"},
      {cancellation, "to_do", "[tariff_id] non-cancelled sessions cannot use a cancellation tariff"},
      {987654, "completed", "tariff not found: 987654"},
  };
  auto conn = db_->connection();
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(sessions::validate_tariff_for_session_status(*conn, c.tariff, c.status)), c.expected)
        << c.status;
  }
}

TEST_F(SessionRules, FirstSessionOfAPatientMustBeNewPatient) {
  const auto patient = add_patient();
  auto conn = db_->connection();
  EXPECT_EQ(message_of(sessions::validate_session_motive_for_patient(*conn, patient, "follow_up", std::nullopt)),
            "[motive] first session must use motive new_patient");
  EXPECT_EQ(message_of(sessions::validate_session_motive_for_patient(*conn, patient, "new_patient", std::nullopt)),
            "ok");
  // The id is passed back below as the session to leave out. Without that exclusion the stored row
  // would count as an earlier session, and an edit could turn the patient's only session into a
  // follow_up.
  const auto only = add_session(patient, Row{});
  // Editing the only session excludes it from the count.
  EXPECT_EQ(message_of(sessions::validate_session_motive_for_patient(*conn, patient, "follow_up", only)),
            "[motive] first session must use motive new_patient");
  // With one session stored and none excluded, follow_up becomes valid. new_patient stays valid
  // too: the rule constrains the first session and does not forbid the motive later.
  EXPECT_EQ(message_of(sessions::validate_session_motive_for_patient(*conn, patient, "follow_up", std::nullopt)), "ok");
  EXPECT_EQ(message_of(sessions::validate_session_motive_for_patient(*conn, patient, "new_patient", std::nullopt)),
            "ok");
}

TEST_F(SessionRules, PaymentMethodIsAConfiguredOne) {
  auto conn = db_->connection();
  struct Case {
    std::optional<std::string> given;
    // What the validator hands back on success: the input without its outer spaces, or nothing
    // when it was absent or blank. "  carte BANCAIRE " comes back as "carte BANCAIRE", not in the
    // spelling of the configured list.
    std::optional<std::string> stored;
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {"   ", std::nullopt, true},
      {"  carte BANCAIRE ", "carte BANCAIRE", true},  // the letter case as given
      {"Espèces", "Espèces", true},
      {"Bitcoin", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto r = sessions::validate_payment_method(*conn, c.given);
    // Must be an ASSERT: the branches below read value() or error(), and each is only meaningful
    // on its own side of the result.
    ASSERT_EQ(r.ok(), c.ok) << c.given.value_or("<none>");
    if (c.ok) {
      EXPECT_EQ(r.value(), c.stored);
    } else {
      EXPECT_EQ(r.error().message(), "unknown payment method");
    }
  }
  // The upsert works whether or not the setting already has a row. The stored list replaces the
  // accepted methods instead of extending them: "lydia" now matches regardless of case, while
  // "Espèces", accepted above, is refused.
  conn->exec(
      "INSERT INTO app_settings (key, value) VALUES ('payment_methods', '[\"Lydia\"]') "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  EXPECT_TRUE(sessions::validate_payment_method(*conn, std::string("lydia")));
  EXPECT_FALSE(sessions::validate_payment_method(*conn, std::string("Espèces")));
  // Relies on the row written by the upsert above. A setting that cannot be parsed is an Internal
  // error, not a silent return to the default methods.
  conn->exec("UPDATE app_settings SET value = 'not json' WHERE key = 'payment_methods'");
  const auto broken = sessions::validate_payment_method(*conn, std::string("lydia"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ServiceError::Kind::Internal);
  // Only the start of the message is fixed, so the detail after the prefix may vary.
  EXPECT_EQ(broken.error().message().rfind("read_payment_methods: ", 0), 0u);
}

// Intervals are half-open: 09h00 plus 45 minutes ends at 09h45, and a session may start at that
// very minute. The validator takes no patient, so rows of both patients block the same calendar.
TEST_F(SessionRules, OverlapOfWallClockIntervals) {
  const auto patient = add_patient();
  const auto other = add_patient("Anne", "Martin");
  add_session(patient, Row{"2025-06-01T09h00", 45, "completed"});
  add_session(other, Row{"2025-06-01T14h00", 60, "cancelled"});
  add_session(other, Row{"2025-06-01T16h00", 60, "no_show"});
  add_session(other, Row{"2025-06-01T18:00", 60, "completed"});  // an older row with a colon
  // Around 1000000000 s the digit texts change length: 999999600 sorts after 1000002000 as text.
  const auto around_billion = add_session(other, Row{"2001-09-09T01h40", 30, "completed"});
  // The next two rows need a search that reaches back far enough. 300 minutes from 23h00 end at
  // 04h00, so 03h30 collides and 04h00 is free. 2880 minutes are 48 hours, so the row of 5 June
  // still blocks 21h00 on 7 June and frees 22h00.
  add_session(other, Row{"2025-06-02T23h00", 300, "completed"});   // runs until 04h00 the next day
  add_session(other, Row{"2025-06-05T22h00", 2880, "completed"});  // an imported two-day row
  struct Case {
    const char* start;
    std::int64_t duration;
    bool overlaps;
  };
  // The 01h50 case ends at 1000002000 s. Compared as text, the stored start 999999600 would sort
  // after that end and the overlap would be missed, so the comparison has to be numeric.
  const Case cases[] = {
      {"2025-06-01T09h45", 30, false},                                   // touches the end
      {"2025-06-01T08h15", 45, false},                                   // touches the start
      {"2025-06-01T09h30", 30, true},  {"2025-06-01T08h00", 240, true},  // covers it
      {"2025-06-01T09h10", 5, true},                                     // inside it
      {"2025-06-01T14h00", 60, false},                                   // cancelled never blocks
      {"2025-06-01T16h30", 15, false},                                   // nor no_show
      {"2025-06-01T18h30", 15, true},  {"2001-09-09T01h50", 30, true},
      {"2025-06-03T03h30", 30, true},                                    // reached from the previous day
      {"2025-06-03T04h00", 30, false}, {"2025-06-02T22h30", 30, false},  // ends as it starts
      {"2025-06-02T22h30", 31, true},  {"2025-06-07T21h00", 60, true},   // two days after the long row began
      {"2025-06-07T22h00", 60, false},
  };
  auto conn = db_->connection();
  for (const auto& c : cases) {
    // No session is excluded here, so 2001-09-09T01h50 collides; the check after the loop repeats
    // it with the stored row's own id and passes.
    const auto r = sessions::validate_session_overlap(*conn, c.start, c.duration, std::nullopt);
    EXPECT_EQ(!r.ok(), c.overlaps) << c.start;
    if (!r) {
      EXPECT_EQ(r.error().message(), "[date_start] sessions.form.validation.overlap");
    }
  }
  // The edited session never overlaps itself.
  EXPECT_TRUE(sessions::validate_session_overlap(*conn, "2001-09-09T01h50", 30, around_billion));
}

}  // namespace
}  // namespace tolvarek_test
