// Runs under TZ=Europe/Paris (set by CTest): UTC+01:00 in winter. The export's slots, settings
// and switch.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "calendar_fixture.h"
#include "services/calendar/export/export_service.h"
#include "services/calendar/export/push.h"
#include "services/calendar/export/sync.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
namespace exporting = services::calendar_export;

// 2025-01-15T12:00:00Z: the window runs from 2025-01-08T12:00:00Z to 2025-04-15T12:00:00Z.
const domain::FixedClock kWinter = domain::FixedClock::at_epoch_seconds(1736942400);

// Joins the migrated vault of the calendar fixture to an in-memory remote and an account, so that
// each test can drive the export without a network.
class Export : public CalendarFixture {
 protected:
  // Every collection uses the fixed winter clock, so which sessions fall inside the window depends
  // only on their own dates, not on the day the test runs.
  std::vector<tolvarek_types::ExportSessionSlot> collect() {
    auto c = db_->connection();
    return exporting::collect_sessions_for_export(*c, kWinter);
  }
  MemoryCalendarRemote remote_;
  // The second address ends in a slash on purpose: the feed addresses expected below still have a
  // single slash before calendar-sync.
  services::AccountService account_{"https://portal.example", "https://api.example/"};
};

// Ten sessions go in and five come out. A start is read as Paris wall time and written in UTC, so
// 09h30 in January becomes 08:30Z, and 45 minutes later gives 09:15Z. Both the "09h30" and "09:30"
// spellings are accepted.
TEST_F(Export, SlotsAreAnonymousUtcTimesOfTheWindow) {
  const auto p = add_patient();
  const auto done = add_session(p, {.date_start = "2025-01-20T09h30", .duration_min = 45, .status = "completed"});
  const auto cancelled = add_session(p, {.date_start = "2025-01-21T09:30", .status = "cancelled"});
  // The trailing space must not cost the session its slot: it still comes out at 08:30Z.
  const auto no_show = add_session(p, {.date_start = "2025-01-22T09:30:00 ", .status = "no_show"});
  const auto todo = add_session(p, {.date_start = "2025-01-23T09h30", .status = "to_do"});
  add_session(p, {.date_start = "2025-01-24T09:30:00+01:00"});  // RFC 3339: not exported
  // Paris clocks jump from 02:00 to 03:00 on that date, so 02h30 names no instant. The date itself
  // lies inside the window, which leaves the missing hour as the only reason to drop it.
  add_session(p, {.date_start = "2025-03-30T02h30"});           // skipped hour
  add_session(p, {.date_start = "2024-12-01T09h30"});           // before the window
  // The end cannot be computed for this session or the next: 10^18 minutes are 6 x 10^19 seconds,
  // past the 64-bit limit of about 9.2 x 10^18. Such a session is left out and the rest of the
  // collection goes on.
  add_session(p, {.date_start = "2025-01-25T09h30", .duration_min = std::numeric_limits<std::int64_t>::max()});
  add_session(p, {.date_start = "2025-01-26T09h30", .duration_min = 1'000'000'000'000'000'000});
  // A negative duration is not rejected: 08:30Z less 60 minutes gives an end of 07:30Z, before the
  // start.
  const auto backwards = add_session(p, {.date_start = "2025-01-27T09h30", .duration_min = -60});
  // Read without an ordering clause: the engine's order, so the slots are looked up by uid.
  std::map<std::string, tolvarek_types::ExportSessionSlot> slots;
  for (auto& slot : collect()) slots[slot.uid] = slot;
  // The count has to be checked before the lookups below, because operator[] adds an empty slot
  // for a uid it does not find.
  ASSERT_EQ(slots.size(), 5u);
  auto of = [&](std::int64_t id) { return slots["tolvarek-session-" + std::to_string(id)]; };
  EXPECT_EQ(of(done).dtstart, "2025-01-20T08:30:00Z");
  EXPECT_EQ(of(done).dtend, "2025-01-20T09:15:00Z");
  EXPECT_EQ(of(done).status, "CONFIRMED");
  EXPECT_EQ(of(cancelled).status, "CANCELLED");
  EXPECT_EQ(of(no_show).status, "CANCELLED");
  EXPECT_EQ(of(no_show).dtstart, "2025-01-22T08:30:00Z");
  EXPECT_EQ(of(todo).status, "CONFIRMED");
  EXPECT_EQ(of(backwards).dtend, "2025-01-27T07:30:00Z");
}

// The clock stands at 2025-10-24T10:00:00Z, two days before the session, so the window would
// include it. Paris clocks go back from 03:00 to 02:00 that night, and 02h30 happens twice, at
// 00:30Z and at 01:30Z. An ambiguous start is dropped, not guessed.
TEST_F(Export, RepeatedHourIsNotExported) {
  const auto p = add_patient();
  add_session(p, {.date_start = "2025-10-26T02h30"});
  auto c = db_->connection();
  EXPECT_TRUE(exporting::collect_sessions_for_export(*c, domain::FixedClock::at_epoch_seconds(1761300000)).empty());
}

TEST_F(Export, OnlyTheExactTextTrueEnables) {
  auto c = db_->connection();
  EXPECT_FALSE(exporting::is_export_enabled(*c));
  // Near misses, each overwriting the one before: another case, a number, a trailing space and
  // another word all count as off, since the stored text is neither trimmed nor folded.
  for (const char* value : {"TRUE", "1", "true ", "yes"}) {
    exec(std::string("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('calendar_export_enabled', '") + value +
         "')");
    EXPECT_FALSE(exporting::is_export_enabled(*c)) << value;
  }
  exporting::set_export_enabled(*c, true);
  EXPECT_TRUE(exporting::is_export_enabled(*c));
}

TEST_F(Export, StatusShowsTheAddressOnlyWhenEnabled) {
  // Reads the status afresh at each call, so every expectation sees the rows as the preceding
  // statement left them.
  auto status = [&] { return exporting::get_calendar_export_status(*db_, account_).value(); };
  EXPECT_FALSE(status().enabled);
  EXPECT_FALSE(status().ical_url);
  exec("INSERT INTO app_settings (key, value) VALUES ('calendar_export_ical_token', 'tok')");
  EXPECT_FALSE(status().ical_url);  // a leftover token of a disabled export
  exec("INSERT INTO app_settings (key, value) VALUES ('calendar_export_enabled', 'true')");
  EXPECT_EQ(status().ical_url, "https://api.example/calendar-sync/export/ical/tok.ics");
  // Enabled without a token is a valid state: the switch still reads as on and there is simply no
  // address to show.
  exec("DELETE FROM app_settings WHERE key = 'calendar_export_ical_token'");
  EXPECT_TRUE(status().enabled);
  EXPECT_FALSE(status().ical_url);
}

TEST_F(Export, SwitchingOnPushesFirstAndOffAlwaysWithdraws) {
  const auto p = add_patient();
  add_session(p, {.date_start = "2025-01-20T09h30"});
  // With the remote refusing, switching on must fail before the setting is written, otherwise the
  // export would read as on with nothing published.
  remote_.push_error = exporting::CalendarExportError::unauthorized();
  auto refused = exporting::set_calendar_export_enabled(*db_, account_, remote_, true, kWinter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), services::ServiceError::Kind::Internal);
  EXPECT_EQ(refused.error().message(), "unauthorized");
  EXPECT_FALSE(text("SELECT value FROM app_settings WHERE key = 'calendar_export_enabled'"));

  remote_.push_error.reset();
  ASSERT_TRUE(exporting::set_calendar_export_enabled(*db_, account_, remote_, true, kWinter));
  auto twice = exporting::set_calendar_export_enabled(*db_, account_, remote_, true, kWinter);
  ASSERT_TRUE(twice);
  // The remote numbers its tokens by push attempts, counting the refused one: refused 1, first
  // success 2, repeat 3. Switching on while already on therefore pushes again, and the newest
  // token replaces the stored one.
  EXPECT_EQ(twice.value().ical_url, "https://api.example/calendar-sync/export/ical/token-3.ics");
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'calendar_export_ical_token'"), "token-3");
  ASSERT_EQ(remote_.pushed.back().size(), 1u);

  // Offline: the withdrawal fails, the local switch-off still happens.
  remote_.withdraw_error = exporting::CalendarExportError::network("offline");
  // The second pass switches off an export that is already off. It still calls the remote, hence
  // two withdrawals, and it succeeds although both calls fail.
  for (int i = 0; i < 2; ++i) {
    auto off = exporting::set_calendar_export_enabled(*db_, account_, remote_, false, kWinter);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off.value().enabled);
    EXPECT_FALSE(off.value().ical_url);
  }
  EXPECT_EQ(remote_.withdrawals, 2);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'calendar_export_enabled'"), "false");
  EXPECT_FALSE(text("SELECT value FROM app_settings WHERE key = 'calendar_export_ical_token'"));
}

// A manual push does not look at the switch. Its token is kept, but the status goes on hiding the
// address until the export is enabled.
TEST_F(Export, PushNowWhileDisabledStoresATokenButShowsNoAddress) {
  ASSERT_TRUE(exporting::trigger_calendar_export_now(*db_, account_, remote_, kWinter));
  ASSERT_EQ(remote_.pushed.size(), 1u);
  EXPECT_TRUE(remote_.pushed[0].empty());  // an empty window still pushes
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'calendar_export_ical_token'"), "token-1");
  EXPECT_FALSE(exporting::get_calendar_export_status(*db_, account_).value().ical_url);

  remote_.push_error =
      exporting::CalendarExportError::http("status 500 on https://api.example/calendar-sync/export/sessions");
  auto failed = exporting::trigger_calendar_export_now(*db_, account_, remote_, kWinter);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "http error: status 500 on https://api.example/calendar-sync/export/sessions");
  // The failed push leaves the earlier token in place, so an address already handed out is not
  // lost to a server error.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'calendar_export_ical_token'"), "token-1");
}

}  // namespace
}  // namespace tolvarek_test
