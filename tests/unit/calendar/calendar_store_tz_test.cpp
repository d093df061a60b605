// Runs under TZ=Europe/Paris (set by CTest). The pull's merge, the conflict rules and commands.
#include <gtest/gtest.h>

#include <limits>

#include "calendar_fixture.h"
#include "database/transaction.h"
#include "services/calendar/sync/conflicts.h"
#include "services/calendar/sync/store.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
namespace calendar = services::calendar_sync;

// The window runs from 7 days before to 90 days after 2025-06-15T10:00:00Z: 15 June plus 90 days
// is 13 September. Events that touch it are the ones an incomplete pull can remove.
constexpr const char* kFrom = "2025-06-08T10:00:00Z";
constexpr const char* kTo = "2025-09-13T10:00:00Z";

class EventStore : public CalendarFixture {
 protected:
  // Calls the variant that takes an open connection and an explicit stamp, so a test can tell by
  // synced_at which pull last wrote a row. The variant that takes the database, used further down,
  // is given no stamp and returns a result to check.
  void merge(const std::vector<tolvarek_types::ApiCalendarEvent>& events, const std::string& synced_at) {
    auto c = db_->connection();
    calendar::upsert_and_cleanup_on(*c, events, kFrom, kTo, synced_at);
  }
  // Both arguments are pasted into the SQL, so pass fixed names and ids without quotes. The tests
  // read an empty optional as SQL NULL, and check that a row is still there by asking for its own
  // id.
  std::optional<std::string> column(const std::string& id, const std::string& col) {
    return text("SELECT " + col + " FROM external_calendar_events WHERE id = '" + id + "'");
  }
};

// Three pulls of the same two events show what the sequence decides: e1's row is written on each
// of them, but its conflicts are computed again only when its sequence differs from the stored
// one.
TEST_F(EventStore, MergesBySequenceAndKeepsTheFirstAgenda) {
  const auto patient = add_patient();
  const auto session = add_session(patient, {.date_start = "2025-06-20T11h00", .duration_min = 60});
  auto moved = api_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T09:30:00Z");
  moved.agenda = tolvarek_types::ApiAgenda{"Perso", "#123456"};
  merge({moved, api_event("e2", "2025-07-01T09:00:00Z", "2025-07-01T10:00:00Z", 0)}, "2025-06-15T10:00:00+00:00");
  EXPECT_EQ(column("e1", "status"), "CONFIRMED");
  EXPECT_EQ(column("e1", "agenda_color"), "#123456");
  EXPECT_FALSE(column("e2", "agenda_name"));
  // 09:00-09:30Z is 11:00-11:30 in Paris: the session conflicts.
  EXPECT_EQ(conflict_pairs(), (std::vector<std::pair<std::int64_t, std::string>>{{session, "e1"}}));

  // Same sequence: rewritten, not recomputed (the ignore flag survives); new agenda kept by name only.
  exec("UPDATE calendar_conflicts SET ignored = 1");
  // With the sequence unchanged, the stored agenda_id stays at the first value, agenda-1, while
  // the name follows the new agenda. The colour is overwritten too: the new agenda has none, so
  // #123456 becomes NULL instead of lingering beside the wrong name.
  moved.agenda_id = "agenda-2";
  moved.agenda = tolvarek_types::ApiAgenda{"Travail", std::nullopt};
  auto same = api_event("e2", "2025-07-01T09:00:00Z", "2025-07-01T10:00:00Z");  // stored 0, absent: unchanged
  merge({moved, same}, "2025-06-15T10:15:00+00:00");
  EXPECT_EQ(column("e1", "agenda_id"), "agenda-1");
  EXPECT_EQ(column("e1", "agenda_name"), "Travail");
  EXPECT_FALSE(column("e1", "agenda_color"));
  EXPECT_EQ(column("e1", "synced_at"), "2025-06-15T10:15:00+00:00");
  EXPECT_EQ(scalar("SELECT ignored FROM calendar_conflicts"), 1);

  // A new sequence recomputes: the flag is gone.
  moved.sequence = 1;
  // e1 goes from no sequence to 1, which counts as a change. Its conflict row is replaced by a new
  // one with ignored back at 0, so a user's choice to ignore lasts only until the event itself
  // changes.
  merge({moved, same}, "2025-06-15T10:30:00+00:00");
  EXPECT_EQ(scalar("SELECT ignored FROM calendar_conflicts"), 0);
  EXPECT_EQ(scalar("SELECT sequence FROM external_calendar_events WHERE id = 'e1'"), 1);
}

TEST_F(EventStore, RowsOfTheWindowThatThePullLeftOutGoWithTheirConflicts) {
  const auto patient = add_patient();
  const auto session = add_session(patient, {.date_start = "2025-06-20T11h00", .duration_min = 60});
  // The merge stores what it is given, even outside the window: "before" ends on 1 May, over a
  // month ahead of kFrom, and is still written. "touching" ends exactly at kFrom, which makes it
  // the test of the inclusive bound.
  merge({api_event("inside", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z"),
         api_event("before", "2025-05-01T09:00:00Z", "2025-05-01T10:00:00Z"),
         api_event("touching", "2025-06-01T09:00:00Z", kFrom)},
        "2025-06-15T10:00:00+00:00");
  // Only "inside" overlaps the session, since 11:00 in Paris is 09:00Z. Without this one conflict
  // in place, the check for an empty list at the end would prove nothing.
  ASSERT_EQ(conflict_pairs().size(), 1u);
  // An empty pull: everything overlapping the window goes (the bounds are inclusive), the rest stays.
  merge({}, "2025-06-15T11:00:00+00:00");
  // Two of the three rows go: "inside", and "touching", whose end equals the lower bound. An
  // exclusive comparison would leave 2 here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_calendar_events"), 1);
  EXPECT_TRUE(column("before", "id"));
  EXPECT_TRUE(conflict_pairs().empty());
  (void)session;
}

TEST_F(EventStore, FailingMidwayKeepsWhatWasWrittenAndDeletesNothing) {
  merge({api_event("old", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z")}, "2025-06-15T10:00:00+00:00");
  // The trigger refuses one id only. "new" comes ahead of "bad" in the list below, so one event
  // has been written by the time the second one fails.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON external_calendar_events WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // "old" lies in the window and is missing from this pull, so a complete run would delete it. The
  // error has to end the run before the cleanup: deleting on the strength of a half-written pull
  // could drop events that are still valid.
  auto result = calendar::upsert_and_cleanup(*db_,
                                             {api_event("new", "2025-06-21T09:00:00Z", "2025-06-21T10:00:00Z"),
                                              api_event("bad", "2025-06-22T09:00:00Z", "2025-06-22T10:00:00Z")},
                                             kFrom, kTo);
  ASSERT_FALSE(result);
  // The text raised by the trigger comes through after a fixed prefix, and the failure arrives as
  // a result, not as an exception.
  EXPECT_EQ(result.error().message(), "database error: refused");
  EXPECT_TRUE(column("old", "id"));
  // The events of a pull are not written as one unit: "new" stays although the call as a whole
  // failed.
  EXPECT_TRUE(column("new", "id"));
}

TEST_F(EventStore, StatusCoversTheWholeTable) {
  // A table with no rows is a normal state: the call succeeds with a count of 0 and no stamp.
  auto empty = calendar::get_status(*db_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().event_count, 0);
  EXPECT_FALSE(empty.value().last_synced_at);
  ASSERT_TRUE(
      calendar::upsert_and_cleanup(*db_, {api_event("e", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z")}, kFrom, kTo));
  auto status = calendar::get_status(*db_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value().event_count, 1);
  ASSERT_TRUE(status.value().last_synced_at);
  // This variant chooses the stamp itself, so the expected value is read back from the row instead
  // of being spelled out.
  EXPECT_EQ(status.value().last_synced_at, column("e", "synced_at"));
  // The stamp writes UTC as +00:00 and not as Z, the same form as the stamps the other tests pass
  // in.
  EXPECT_NE(status.value().last_synced_at->find("+00:00"), std::string::npos);
}

using Conflicts = CalendarFixture;

// In UTC the live session is 09:00-09:45 and the touching one 08:15-09:00. e1 starts at 09:00Z,
// just as the touching session ends, so they make no pair: two ranges conflict only when they
// share some time, not when they merely meet.
TEST_F(Conflicts, RefreshForEventsUsesLiveSessionsOnly) {
  const auto patient = add_patient();
  const auto live = add_session(patient, {.date_start = "2025-06-20T11h00", .duration_min = 45});
  const auto touching = add_session(patient, {.date_start = "2025-06-20T10h15", .duration_min = 45});  // ends 11:00
  add_session(patient, {.date_start = "2025-06-20T11h00", .status = "cancelled"});
  add_session(patient, {.date_start = "2025-06-20T11h00", .status = "no_show"});
  // 600000 minutes is more than 416 days, enough to cover 20 June if the start could be resolved.
  // No pair with this session therefore means it was left out for its start, not for being too
  // short.
  add_session(patient, {.date_start = "2025-03-30T02h30", .duration_min = 600000});  // skipped hour: no instant
  add_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z");
  // The offsets count: this is 07:30Z to 10:00Z, which overlaps both the live session and the one
  // that ends at 09:00Z.
  add_event("e2", "2025-06-20T09:30:00+02:00", "2025-06-20T12:00:00+02:00");
  // This date-only event covers the day of both sessions and still gives no pair, so such events
  // do not take part in conflicts.
  add_event("day", "2025-06-20", "2025-06-21", 1);
  {
    auto c = db_->connection();
    calendar::refresh_conflicts_for_events(*c, {"e1", "e2", "day", "gone"});
  }
  EXPECT_EQ(conflict_pairs(),
            (std::vector<std::pair<std::int64_t, std::string>>{{live, "e1"}, {live, "e2"}, {touching, "e2"}}));
  // Refreshing again leaves exactly the same rows; an id no longer stored only loses its rows.
  exec(
      "INSERT INTO calendar_conflicts (session_id, external_event_id, created_at, updated_at) VALUES (1, 'gone', 'x', "
      "'x')");
  {
    auto c = db_->connection();
    calendar::refresh_conflicts_for_events(*c, {"e1", "e2", "gone"});
  }
  // Three rows means two things at once: the hand-made row for "gone" was removed, and the rows of
  // e1 and e2 were replaced rather than doubled.
  EXPECT_EQ(conflict_pairs().size(), 3u);
}

// An overlap depends on where a session ends, so looking only at sessions that start near the
// event would miss some. The first one starts seven hours before the event and still covers it.
TEST_F(Conflicts, RefreshForEventsReachesLongSessionsStartedHoursBefore) {
  const auto patient = add_patient();
  // Paris is UTC+2 in June. The event runs 13:00-15:00 local.
  const auto long_one = add_session(patient, {.date_start = "2025-06-20T06h00", .duration_min = 600});  // to 16:00
  // Ends at 05:45, long before 13:00. Starting earlier the same day is not enough to conflict.
  add_session(patient, {.date_start = "2025-06-20T05h00", .duration_min = 45});
  add_session(patient, {.date_start = "2025-06-20T15h00", .duration_min = 45});  // starts as it ends
  const auto inside = add_session(patient, {.date_start = "2025-06-20T14h00", .duration_min = 30});
  // 1500 minutes from 14:00 on the 19th reach 15:00 on the 20th, the very end of the event. A
  // search limited to sessions starting on the event's own day would not find it.
  const auto day_before = add_session(patient, {.date_start = "2025-06-19T14h00", .duration_min = 1500});  // +25 h
  add_event("e1", "2025-06-20T11:00:00Z", "2025-06-20T13:00:00Z");
  {
    auto c = db_->connection();
    calendar::refresh_conflicts_for_events(*c, {"e1"});
  }
  EXPECT_EQ(conflict_pairs(),
            (std::vector<std::pair<std::int64_t, std::string>>{{long_one, "e1"}, {inside, "e1"}, {day_before, "e1"}}));
}

// A refresh deletes an event's rows and writes them again, so stopping halfway would lose
// conflicts or their ignored flags. It must apply whole or not at all, whether it opens the
// transaction or joins one.
TEST_F(Conflicts, RefreshForEventsIsOneTransaction) {
  const auto patient = add_patient();
  const auto session = add_session(patient, {.date_start = "2025-06-20T11h00", .duration_min = 60});
  add_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z");
  add_event("e2", "2025-06-20T09:30:00Z", "2025-06-20T10:30:00Z");
  {
    auto c = db_->connection();
    calendar::refresh_conflicts_for_events(*c, {"e1", "e2"});
  }
  const std::vector<std::pair<std::int64_t, std::string>> both{{session, "e1"}, {session, "e2"}};
  ASSERT_EQ(conflict_pairs(), both);

  // The second event's insert fails after the first event's rows were deleted and written again:
  // nothing of the refresh stays.
  exec("UPDATE calendar_conflicts SET ignored = 1");
  // The flag serves as a marker: a row written again comes back with ignored at 0. Comparing pairs
  // alone could not tell a restored row from a new one.
  const auto ignored = [this] { return scalar("SELECT COUNT(*) FROM calendar_conflicts WHERE ignored = 1"); };
  {
    auto c = db_->connection();
    // A TEMP trigger exists only on the connection that created it, so it has to be made on the
    // one passed to the refresh. It is dropped before that connection is given back, or a later
    // user of it would meet the refusal.
    c->exec(
        "CREATE TEMP TRIGGER refuse_e2 BEFORE INSERT ON calendar_conflicts WHEN NEW.external_event_id = 'e2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(calendar::refresh_conflicts_for_events(*c, {"e1", "e2"}), db::SqlError);
    // The connection must come back with no transaction open, or the next statements run on it
    // would silently join the abandoned one.
    EXPECT_FALSE(db::in_transaction(*c));
    c->exec("DROP TRIGGER temp.refuse_e2");
  }
  EXPECT_EQ(conflict_pairs(), both);
  // Both flags are still set, so e1's original row is back even though it had already been deleted
  // and rewritten.
  EXPECT_EQ(ignored(), 2);

  // Inside a caller's transaction the refresh joins it: it neither commits nor ends it, and the
  // caller's rollback undoes it.
  {
    auto c = db_->connection();
    // Declared after the connection and before the statement, so at the end of the block the
    // statement goes first, then the uncommitted transaction rolls back, and the connection is
    // released last.
    db::Transaction outer(*c);
    calendar::refresh_conflicts_for_events(*c, {"e1"});
    EXPECT_TRUE(db::in_transaction(*c));
    auto st = c->prepare("SELECT COUNT(*) FROM calendar_conflicts WHERE ignored = 1");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_int64(0), 1);  // e1's row written again, not ignored
  }
  EXPECT_EQ(ignored(), 2);
}

// Durations come from callers and from stored rows as full 64-bit numbers. Converting 10^18
// minutes to seconds gives 6 x 10^19, beyond the 64-bit maximum of about 9.2 x 10^18, and signed
// overflow is undefined in C++, so the end has to be held at the limits.
TEST_F(Conflicts, HugeAndNegativeDurationsDoNotOverflow) {
  add_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z");
  const std::int64_t huge = 1'000'000'000'000'000'000;
  for (std::int64_t d :
       {huge, std::numeric_limits<std::int64_t>::max(), std::int64_t{-60}, std::numeric_limits<std::int64_t>::min()}) {
    auto r = run("check_calendar_conflicts_for_slot", {{"dateStart", "2025-06-20T10h30"}, {"durationMin", d}});
    ASSERT_TRUE(r.ok) << d;
    // The slot starts at 08:30Z, half an hour before the event. A huge length covers the event,
    // giving 1; a negative one ends before it starts, giving 0. An end that wrapped to a negative
    // number would lose the conflict.
    EXPECT_EQ(r.value.size(), d > 0 ? 1u : 0u) << d;
  }
  // One unit of duration moves the end by more than the 5 left below the maximum, so the result
  // stops at the maximum. The lower limit is held in the same way just below.
  EXPECT_EQ(calendar::slot_end_utc(std::numeric_limits<std::int64_t>::max() - 5, 1),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(calendar::slot_end_utc(0, std::numeric_limits<std::int64_t>::min()),
            std::numeric_limits<std::int64_t>::min());
  const auto patient = add_patient();
  // The same length stored in a session goes through the refresh instead of the slot check, and
  // must give the conflict there too.
  add_session(patient, {.date_start = "2025-06-20T10h30", .duration_min = huge});
  auto c = db_->connection();
  calendar::refresh_conflicts_for_events(*c, {"e1"});
  EXPECT_EQ(conflict_pairs().size(), 1u);
}

TEST_F(Conflicts, ListingJoinsLivePatientsSessionsAndEvents) {
  const auto jean = add_patient("Jean", "Dupont");
  const auto anne = add_patient("Anne", "Martin");
  // The preferred first name takes the place of the first name in the listing, hence "Annie
  // Martin" below.
  exec("UPDATE patient SET preferred_first_name = 'Annie' WHERE id = " + std::to_string(anne));
  const auto gone_patient = add_patient("Paul", "Durand");
  const auto a = add_session(jean, {.date_start = "2025-06-20T11h00"});
  const auto b = add_session(anne, {.date_start = "2025-06-19T11h00"});
  const auto c = add_session(gone_patient, {.date_start = "2025-06-18T11h00"});
  add_event("e1", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z", 0, "<img src=x onerror=alert(1)>");
  add_event("e2", "2025-06-19T09:00:00Z", "2025-06-19T10:00:00Z");
  add_event("e3", "2025-06-18T09:00:00Z", "2025-06-18T10:00:00Z");
  // The rows are written directly, so they can include a session (999) and an event ("nope") that
  // do not exist. Of the five, those two and the deleted patient's are left out of the listing,
  // which leaves 2.
  for (auto [s, e] :
       std::vector<std::pair<std::int64_t, std::string>>{{a, "e1"}, {b, "e2"}, {c, "e3"}, {999, "e1"}, {a, "nope"}}) {
    exec("INSERT INTO calendar_conflicts (session_id, external_event_id, created_at, updated_at) VALUES (" +
         std::to_string(s) + ", '" + e + "', 'x', 'x')");
  }
  exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(gone_patient));

  auto active = run("list_calendar_conflicts", {{"ignored", false}});
  ASSERT_TRUE(active.ok);
  ASSERT_EQ(active.value.size(), 2u);
  EXPECT_EQ(active.value[0]["patient_display_name"], "Annie Martin");  // earlier session first
  EXPECT_EQ(active.value[1]["patient_display_name"], "Jean Dupont");
  // The summary is returned exactly as stored, markup included: the command does no escaping of
  // its own.
  EXPECT_EQ(active.value[1]["external_event_summary"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(active.value[1]["external_event_agenda_name"], "Perso");

  // Setting the flag moves the pair from one listing to the other: the active list drops from 2 to
  // 1 and the ignored list holds 1. The row itself is kept.
  ASSERT_TRUE(run("ignore_calendar_conflict", {{"sessionId", a}, {"externalEventId", "e1"}, {"ignored", true}}).ok);
  EXPECT_EQ(run("list_calendar_conflicts", {{"ignored", false}}).value.size(), 1u);
  auto ignored = run("list_calendar_conflicts", {{"ignored", true}});
  ASSERT_EQ(ignored.value.size(), 1u);
  EXPECT_EQ(ignored.value[0]["ignored"], true);

  // An unknown pair answers null and changes nothing.
  const auto before = scalar("SELECT COUNT(*) FROM calendar_conflicts WHERE ignored = 1");
  auto unknown = run("ignore_calendar_conflict", {{"sessionId", 4242}, {"externalEventId", "e1"}, {"ignored", true}});
  ASSERT_TRUE(unknown.ok);
  EXPECT_TRUE(unknown.value.is_null());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_conflicts WHERE ignored = 1"), before);
}

TEST_F(Conflicts, ExternalEventsOfARangeInclusiveAndInStartOrder) {
  add_event("late", "2025-06-20T09:00:00Z", "2025-06-20T10:00:00Z");
  // Ends exactly on the lower bound of the range and is still listed. It is added after "late" but
  // starts earlier, so it also shows that the result is sorted by start and not by insertion.
  add_event("across", "2025-06-19T23:00:00Z", "2025-06-20T00:00:00.000Z");
  add_event("outside", "2025-06-21T09:00:00Z", "2025-06-21T10:00:00Z");
  auto r =
      run("list_external_calendar_events", {{"from", "2025-06-20T00:00:00.000Z"}, {"to", "2025-06-20T23:59:59.999Z"}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["id"], "across");
  EXPECT_EQ(r.value[0]["all_day"], false);
  EXPECT_EQ(r.value[0]["agenda_color"], nullptr);
  // The bounds only have to be text: bare years are accepted and simply match nothing here.
  EXPECT_TRUE(run("list_external_calendar_events", {{"from", "2030"}, {"to", "2031"}}).value.empty());
}

TEST_F(Conflicts, ArgumentsAreCheckedAndALockedVaultRefuses) {
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  // Each case has an argument that is missing or of the wrong JSON type, and nothing is converted:
  // "45" is not a number, 0 is not a boolean. They run while the vault is open, so the refusal can
  // only come from the arguments.
  const Case bad[] = {
      {"list_external_calendar_events", {{"from", 1}, {"to", "x"}}},
      {"list_external_calendar_events", {{"from", "x"}}},
      {"check_calendar_conflicts_for_slot", {{"dateStart", "2025-06-20T10h30"}, {"durationMin", "45"}}},
      {"check_calendar_conflicts_for_slot", {{"durationMin", 45}}},
      {"list_calendar_conflicts", {{"ignored", 0}}},
      {"ignore_calendar_conflict", {{"sessionId", "1"}, {"externalEventId", "e"}, {"ignored", true}}},
      {"ignore_calendar_conflict", {{"sessionId", 1}, {"externalEventId", 2}, {"ignored", true}}},
      {"set_calendar_export_enabled", {{"enabled", "true"}}},
  };
  for (const auto& c : bad) {
    auto r = run(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_NE(r.value.dump().find("invalid args"), std::string::npos) << r.value.dump();
  }
  // Text that is not a date passes the type check and yields no conflicts, not an error.
  EXPECT_TRUE(run("check_calendar_conflicts_for_slot", {{"dateStart", "demain"}, {"durationMin", 45}}).value.empty());

  lock();
  // The arguments are well formed this time, so the lock alone explains the refusal, and the
  // commands listed answer with the same body.
  const Case locked[] = {
      {"list_external_calendar_events", {{"from", "a"}, {"to", "b"}}},
      {"get_calendar_sync_status", nlohmann::json::object()},
      {"check_calendar_conflicts_for_slot", {{"dateStart", "2025-06-20T10h30"}, {"durationMin", 45}}},
      {"list_calendar_conflicts", {{"ignored", false}}},
      {"ignore_calendar_conflict", {{"sessionId", 1}, {"externalEventId", "e"}, {"ignored", true}}},
      {"get_calendar_export_status", nlohmann::json::object()},
      {"set_calendar_export_enabled", {{"enabled", true}}},
      {"trigger_calendar_export_now", nlohmann::json::object()},
  };
  for (const auto& c : locked) {
    auto r = run(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, (nlohmann::json{{"Unauthorized", "[require_unlocked_database] unauthorized"}})) << c.command;
  }
  // This command answers about the absent worker and not with Unauthorized, so a caller has to
  // handle a different error from the others.
  auto trigger = run("trigger_calendar_sync");
  EXPECT_FALSE(trigger.ok);
  EXPECT_EQ(trigger.value,
            (nlohmann::json{{"Internal", "calendar sync worker not running \u2014 database may be locked"}}));
}

// The status is read from the database and does not need a worker: its absence shows as
// worker_running false, and the call still succeeds.
TEST_F(Conflicts, SyncStatusWithoutAWorker) {
  auto r = run("get_calendar_sync_status");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, (nlohmann::json{{"last_synced_at", nullptr}, {"event_count", 0}, {"worker_running", false}}));
}

}  // namespace
}  // namespace tolvarek_test
