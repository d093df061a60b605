// Runs under TZ=Europe/Paris (set by CTest): UTC+1 in winter, UTC+2 in summer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/calendar/sync/conflict_service.h"
#include "services/calendar/sync/conflicts.h"
#include "services/sessions/session_service.h"
#include "session_fixture.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
namespace calendar = services::calendar_sync;
namespace sessions = services::sessions;

class ParisFixture : public SessionFixture {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Null is tested first, since building a std::string from a null pointer is undefined. The
    // fatal assertion also returns before the base SetUp, and GoogleTest then skips the test body,
    // so no test on this fixture runs against the wrong zone.
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "Europe/Paris") << "run through CTest, which sets TZ";
    SessionFixture::SetUp();
  }
  // Writes one event straight into the table; ?1 is used twice, so the id doubles as the uid. The
  // status is CANCELLED throughout, so each overlap found below also shows that this status does
  // not hide an event.
  void add_event(const std::string& id, const std::string& start, const std::string& end, int all_day = 0) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend, all_day, status, "
        "agenda_name, synced_at) VALUES (?1, 'a', ?1, 'Dentiste', ?2, ?3, ?4, 'CANCELLED', NULL, 'now')");
    st.bind(1, std::string_view(id)).bind(2, std::string_view(start)).bind(3, std::string_view(end));
    st.bind(4, std::int64_t{all_day});
    st.step();
  }
  std::vector<std::string> slot(const std::string& start, std::int64_t duration) {
    auto c = db_->connection();
    std::vector<std::string> ids;
    for (const auto& e : calendar::check_conflicts_for_slot(*c, start, duration)) ids.push_back(e.id);
    return ids;
  }
};

using ConflictsParis = ParisFixture;
using BookingParis = ParisFixture;

TEST(EventTimes, OwnOffsetOrUtcWallClock) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // A text without an offset is read as UTC, not as Paris time: 09:00:00 gives 1741597200, while
  // the same clock time with +01:00 is 08:00 UTC, 3600 seconds less. Outer spaces are dropped, a
  // zone name after the seconds is ignored, and a text that stops before the seconds has no
  // instant.
  const Case cases[] = {
      {"2025-03-10T09:00:00", 1741597200},
      {"2025-03-10 09:00:00", 1741597200},
      {" 2025-03-10T09:00:00.000+01:00 ", 1741593600},
      {"2025-03-10T09:00:00Z", 1741597200},
      {"2025-03-10T09:00:00.123456", 1741597200},  // the fraction is ignored
      {"2025-03-10T09:00:00 Europe/Paris", 1741597200},
      {"2025-03-10", std::nullopt},
      {"2025-03-10T09:00", std::nullopt},
      {"2025-03-10T09:00:0\xC3\xA9", std::nullopt},  // the 19th byte would split a character
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar::event_time_utc(c.text), c.seconds) << c.text;
}

TEST_F(ConflictsParis, SessionStartsInLocalTime) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Session starts without an offset are Paris wall-clock times, so 10h00 in winter is the 09:00
  // UTC that the Z form names. On 30 March clocks jump from 02:00 to 03:00, so 02h30 does not
  // exist. On 26 October 02h30 comes twice and this function refuses to pick, where
  // parse_session_date_to_epoch_ms takes the earlier pass.
  const Case cases[] = {
      {"2025-03-10T10h00", 1741597200},    {"2025-03-10T10:00", 1741597200},
      {"2025-03-10T10:00:00", 1741597200}, {"2025-03-10T09:00:00Z", 1741597200},
      {"2025-03-30T02h30", std::nullopt},  // skipped
      {"2025-10-26T02h30", std::nullopt},  // shown twice: no single instant
      {"someday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar::session_start_utc(c.text), c.seconds) << c.text;
}

TEST_F(ConflictsParis, SlotOverlapIsStrictOnInstants) {
  add_event("e1", "2025-06-10T09:00:00Z", "2025-06-10T10:00:00Z");  // 11h-12h in Paris
  // It runs from 02h00 on 10 June to 02h00 on 11 June in Paris, so it would show up in each June
  // slot below if all-day events counted.
  add_event("allday", "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", 1);
  EXPECT_EQ(slot("2025-06-10T12h00", 45), std::vector<std::string>{});
  EXPECT_EQ(slot("2025-06-10T11h59", 45), std::vector<std::string>{"e1"});
  EXPECT_EQ(slot("2025-06-10T10h15", 45), std::vector<std::string>{});  // ends as the event starts
  // 10h16 plus 45 minutes ends at 11h01, one minute into the event; 10h15 ends at 11h00 and only
  // touches it.
  EXPECT_EQ(slot("2025-06-10T10h16", 45), std::vector<std::string>{"e1"});
  EXPECT_EQ(slot("2025-03-30T02h30", 600), std::vector<std::string>{});
  EXPECT_EQ(slot("not a start", 60), std::vector<std::string>{});
}

TEST_F(ConflictsParis, RefreshRewritesASessionsRows) {
  add_event("e1", "2025-06-10T09:00:00Z", "2025-06-10T10:00:00Z");
  add_event("e2", "2025-06-10T09:30:00+00:00", "2025-06-10T09:45:00+00:00");
  add_event("far", "2025-06-11T09:00:00Z", "2025-06-11T10:00:00Z");
  const auto id = add_session(add_patient(), Row{"2025-06-10T11h00", 60});
  auto conn = db_->connection();
  calendar::refresh_conflicts_for_session(*conn, id, "2025-06-10T11h00", 60, "completed");
  // The second identical call must replace the first one's rows: appending would give four instead
  // of two.
  calendar::refresh_conflicts_for_session(*conn, id, "2025-06-10T11h00", 60, "completed");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_conflicts WHERE session_id = " + std::to_string(id)), 2);
  conn->exec("UPDATE calendar_conflicts SET ignored = 1");
  calendar::refresh_conflicts_for_session(*conn, id, "2025-06-10T11h00", 60, "to_do");
  // Rewriting drops the ignored mark. The 0 also proves that rows are there, as SUM over no rows
  // is NULL and scalar would answer -1.
  EXPECT_EQ(scalar("SELECT SUM(ignored) FROM calendar_conflicts"), 0);
  calendar::refresh_conflicts_for_session(*conn, id, "2025-06-10T11h00", 60, "cancelled");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_conflicts"), 0);
}

TEST_F(ConflictsParis, BookingAndEditingRecomputeConflicts) {
  add_event("e1", "2025-06-10T09:00:00Z", "2025-06-10T10:00:00Z");
  const auto patient = add_patient();
  // 11h30 plus the 45 minutes set by booking is 11h30 to 12h15, which overlaps the event's 11h to
  // 12h. The edit to 13h00 clears it, so the old row has to go.
  const auto created = sessions::create_session(*db_, booking(patient, "2025-06-10T11h30"), clock_);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_conflicts"), 1);
  auto up = edit_of(created.value().id, booking(patient, "2025-06-10T13h00"));
  ASSERT_TRUE(sessions::update_session(*db_, up, clock_));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_conflicts"), 0);
}

TEST_F(ConflictsParis, SlotCommandAnswersTheEvents) {
  add_event("e1", "2025-06-10T09:00:00Z", "2025-06-10T10:00:00Z");
  auto r = call("check_calendar_conflicts_for_slot", {{"dateStart", "2025-06-10T11h30"}, {"durationMin", 45}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, nlohmann::json::parse(R"([{"id":"e1","summary":"Dentiste","dtstart":"2025-06-10T09:00:00Z",
      "dtend":"2025-06-10T10:00:00Z","agenda_name":null}])"));
  r = call("check_calendar_conflicts_for_slot", {{"dateStart", "garbage"}, {"durationMin", 45}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, nlohmann::json::array());
  lock();
  r = call("check_calendar_conflicts_for_slot", {{"dateStart", "2025-06-10T11h30"}, {"durationMin", 45}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, (nlohmann::json{{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
}

TEST_F(BookingParis, ClockChangesAtBooking) {
  const auto patient = add_patient();
  // The hour skipped in March is refused at booking, while the repeated October hour is accepted
  // and stored as typed, though session_start_utc gives it no instant.
  auto skipped = booking(patient, "2025-03-30T02h30");
  const auto refused = sessions::create_session(*db_, skipped, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "[date_start] session date_start is invalid in local timezone");
  auto repeated = booking(patient, "2025-10-26T02h30");
  repeated.status = "to_do";  // its end lies after the clock
  const auto booked = sessions::create_session(*db_, repeated, clock_);
  ASSERT_TRUE(booked) << booked.error().message();
  EXPECT_EQ(booked.value().date_start, "2025-10-26T02h30");
  // January is UTC+1, so 08:05:30Z is stored as 09h05, with the seconds dropped.
  auto zoned = booking(patient, "2025-01-14T08:05:30Z");
  zoned.motive = "follow_up";
  const auto shifted = sessions::create_session(*db_, zoned, clock_);
  ASSERT_TRUE(shifted) << shifted.error().message();
  EXPECT_EQ(shifted.value().date_start, "2025-01-14T09h05");
}

}  // namespace
}  // namespace tolvarek_test
