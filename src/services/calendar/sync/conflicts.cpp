/*
 * Finds which timed events overlap which sessions by turning both into UTC seconds and comparing
 * the ranges. check_conflicts_for_slot only reports, while the two refresh functions replace rows
 * of calendar_conflicts, one starting from a session and the other from a list of events. All
 * three use the same time readers and slot_overlaps_event, so a preview and the stored rows follow
 * one overlap rule. A start or end that yields no instant never conflicts. Both refreshes delete
 * the old rows before they decide whether new ones are due.
 */
#include "services/calendar/sync/conflicts.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "domain/local_time.h"
#include "domain/rfc3339.h"
#include "domain/text.h"
#include "services/calendar/sync/conflict_service.h"

namespace tolvarek_desktop::services::calendar_sync {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
// OR IGNORE lets a pair that is already recorded pass without an error, provided the table holds
// the pair unique. New rows start as not ignored.
constexpr const char* kInsertConflict =
    "INSERT OR IGNORE INTO calendar_conflicts (session_id, external_event_id, ignored, created_at, updated_at) "
    "VALUES (?1, ?2, 0, ?3, ?4)";

// The times stay as text here and are converted when the row is compared.
struct EventRow {
  std::string id;
  std::string dtstart;
  std::string dtend;
};

struct SessionRow {
  std::int64_t id = 0;
  std::int64_t start = 0;  // converted once per call
  std::int64_t duration_min = 0;
};
// Length of a date and clock down to the second, as in "2024-05-01T09:30:00".
constexpr std::size_t kEventClockBytes = 19;

// Rounds down rather than toward zero, so half a second before 1970 becomes -1 and not 0.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  const auto instant = domain::parse_rfc3339(text);
  if (!instant) return std::nullopt;
  return static_cast<std::int64_t>(std::chrono::floor<std::chrono::seconds>(instant->time_since_epoch()).count());
}

// Reads the fields as UTC, with no zone involved: 1970-01-02 01:02:03 gives 86400 + 3600 + 120 + 3
// = 90123.
std::int64_t utc_seconds(const domain::LocalDateTime& t) {
  using namespace std::chrono;
  const auto midnight = sys_days(year_month_day(year(t.date.year), month(static_cast<unsigned>(t.date.month)),
                                                day(static_cast<unsigned>(t.date.day))));
  return static_cast<std::int64_t>(midnight.time_since_epoch().count()) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

}  // namespace

// A start of 1000 with 90 minutes gives 1000 + 5400 = 6400.
std::int64_t slot_end_utc(std::int64_t start, std::int64_t duration_min) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Saturates instead of overflowing: an absurd duration still covers "until the end of time".
  std::int64_t span = 0;
  if (__builtin_mul_overflow(duration_min, kSecondsPerMinute, &span)) span = duration_min > 0 ? kMax : kMin;
  std::int64_t end = 0;
  // A sum overflows only when both parts have the same sign, so the sign of the span tells which
  // limit was passed.
  if (__builtin_add_overflow(start, span, &end)) end = span > 0 ? kMax : kMin;
  return end;
}

// The end of each range is exclusive, so ranges that merely touch do not conflict. A slot from 0
// with 60 minutes ends at 3600; an event from 3600 to 7200 fails the first test because 3600 <
// 3600 is false. An event of no length at 1800 does conflict, while one at 0 does not.
bool slot_overlaps_event(std::int64_t start, std::int64_t duration_min, std::int64_t event_start,
                         std::int64_t event_end) {
  return event_start < slot_end_utc(start, duration_min) && start < event_end;
}

namespace {

bool is_text(const db::Statement& st, int col) { return st.column_type(col) == db::Statement::ValueType::Text; }
bool is_integer(const db::Statement& st, int col) { return st.column_type(col) == db::Statement::ValueType::Integer; }

std::string now_text() {
  return domain::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), "+00:00");
}

}  // namespace

// Session starts are local wall-clock texts first, with RFC 3339 as the last resort. Once a local
// form parses, its answer is final: a time without a unique instant gives nothing and is not tried
// again as RFC 3339.
std::optional<std::int64_t> session_start_utc(std::string_view text) {
  const std::string trimmed = domain::text::trim(text);
  std::optional<domain::LocalDateTime> local = domain::parse_session_start(trimmed);
  if (!local) local = domain::parse_colon_seconds(trimmed);
  if (!local) local = domain::parse_colon_minutes(trimmed);
  if (local) return domain::unique_local_instant(*local);
  return rfc3339_seconds(trimmed);
}

// Here the order is the reverse of session_start_utc: RFC 3339 first, and a text without an offset
// is then read as UTC, not as local time. For that fallback only the first 19 bytes count, so
// "2024-05-01T09:30:00.500" is read as 09:30:00.
std::optional<std::int64_t> event_time_utc(std::string_view text) {
  const std::string trimmed = domain::text::trim(text);
  if (const auto seconds = rfc3339_seconds(trimmed)) return seconds;
  std::string head = trimmed.substr(0, kEventClockBytes);
  // A cut inside a multi-byte character leaves a continuation byte out: not a time.
  if (trimmed.size() > kEventClockBytes && (static_cast<unsigned char>(trimmed[kEventClockBytes]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  // The parser below expects a blank between date and clock. A text shorter than 19 bytes arrives
  // here whole and is left for it to judge.
  for (char& c : head) {
    if (c == 'T') c = ' ';
  }
  const auto clock = domain::parse_blank_seconds(head);
  if (!clock) return std::nullopt;
  return utc_seconds(*clock);
}

std::vector<tolvarek_types::ConflictingEvent> check_conflicts_for_slot(db::Connection& conn,
                                                                       std::string_view date_start,
                                                                       std::int64_t duration_min) {
  std::vector<tolvarek_types::ConflictingEvent> found;
  const auto start = session_start_utc(date_start);
  // A start that cannot be placed gives the same empty list as a slot without conflicts.
  if (!start) return found;
  auto st =
      conn.prepare("SELECT id, summary, dtstart, dtend, agenda_name FROM external_calendar_events WHERE all_day = 0");
  const auto [id, summary, dtstart, dtend, agenda] =
      db::column_indexes(st, "id", "summary", "dtstart", "dtend", "agenda_name");
  while (st.step()) {
    if (!is_text(st, id) || !is_text(st, summary) || !is_text(st, dtstart) || !is_text(st, dtend)) continue;
    // The agenda name may be NULL, unlike the other columns, but any other non-text value skips
    // the event.
    if (!st.column_is_null(agenda) && !is_text(st, agenda)) continue;
    tolvarek_types::ConflictingEvent event{st.column_text(id), st.column_text(summary), st.column_text(dtstart),
                                           st.column_text(dtend), std::nullopt};
    if (!st.column_is_null(agenda)) event.agenda_name = st.column_text(agenda);
    const auto from = event_time_utc(event.dtstart);
    const auto to = event_time_utc(event.dtend);
    if (from && to && slot_overlaps_event(*start, duration_min, *from, *to)) found.push_back(std::move(event));
  }
  return found;
}

void refresh_conflicts_for_session(db::Connection& conn, std::int64_t session_id, std::string_view date_start,
                                   std::int64_t duration_min, std::string_view status) {
  // Taken once, so all rows of one refresh carry the same created_at and updated_at.
  const std::string now = now_text();
  {
    // Deleting comes before the status check, so cancelling a session clears its conflicts. A
    // start that cannot be placed also ends with no rows.
    auto del = conn.prepare("DELETE FROM calendar_conflicts WHERE session_id = ?1");
    del.bind(1, session_id);
    del.step();
  }
  if (status == "no_show" || status == "cancelled") return;
  const auto start = session_start_utc(date_start);
  if (!start) return;
  // The events are read into memory and the read statement is closed before the first insert, so
  // reading and writing do not interleave.
  std::vector<EventRow> events;
  {
    auto st = conn.prepare("SELECT id, dtstart, dtend FROM external_calendar_events WHERE all_day = 0");
    const auto [id, dtstart, dtend] = db::column_indexes(st, "id", "dtstart", "dtend");
    while (st.step()) {
      if (!is_text(st, id) || !is_text(st, dtstart) || !is_text(st, dtend)) continue;
      events.push_back(EventRow{st.column_text(id), st.column_text(dtstart), st.column_text(dtend)});
    }
  }
  auto insert = conn.prepare(kInsertConflict);
  for (const auto& event : events) {
    const auto from = event_time_utc(event.dtstart);
    const auto to = event_time_utc(event.dtend);
    if (!from || !to || !slot_overlaps_event(*start, duration_min, *from, *to)) continue;
    // A statement that has been stepped must be reset before SQLite accepts new bindings.
    insert.reset();
    insert.bind(1, session_id);
    insert.bind(2, std::string_view(event.id));
    insert.bind(3, std::string_view(now));
    insert.bind(4, std::string_view(now));
    insert.step();
  }
}

// Rebuilds the rows of each given event against all sessions that are neither cancelled nor
// no_show. The sessions are sorted once by start, so each event needs a binary search and a short
// scan instead of a pass over every session. An id given twice is simply deleted and rebuilt
// again.
void refresh_conflicts_for_events(db::Connection& conn, const std::vector<std::string>& event_ids) {
  if (event_ids.empty()) return;
  // One transaction for the whole refresh: a commit per statement made a pull of a few thousand
  // events take seconds, and a failure part-way left events stripped of their rows. Inside a
  // caller's transaction the caller's commit covers it.
  std::optional<db::Transaction> transaction;
  if (!db::in_transaction(conn)) transaction.emplace(conn);
  const std::string now = now_text();
  // Sessions are read and placed once for the whole call; a start without an instant never
  // conflicts, so it is dropped here.
  std::vector<SessionRow> sessions;
  {
    // In SQL a NULL status does not satisfy NOT IN, so such a session is left out as well.
    auto st =
        conn.prepare("SELECT id, date_start, duration_min FROM session WHERE status NOT IN ('cancelled', 'no_show')");
    const auto [id, date_start, duration] = db::column_indexes(st, "id", "date_start", "duration_min");
    try {
      while (st.step()) {
        if (!is_integer(st, id) || !is_text(st, date_start) || !is_integer(st, duration)) continue;
        const auto start = session_start_utc(st.column_text(date_start));
        if (!start) continue;
        sessions.push_back(SessionRow{st.column_int64(id), *start, st.column_int64(duration)});
      }
    } catch (const db::SqlError&) {
      // A failure part-way ends the list; what was read is used.
    }
  }
  // By start, so each event looks only at the sessions that can reach it: those starting before
  // its end and at most the longest slot before its start. Rows keep the order of the list above.
  std::vector<std::size_t> by_start(sessions.size());
  // Starting at 0 keeps negative durations from shrinking the reach. An end counted from 0 is the
  // slot's length in seconds, saturated for huge durations.
  std::int64_t longest = 0;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    by_start[i] = i;
    longest = std::max(longest, slot_end_utc(0, sessions[i].duration_min));
  }
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return sessions[a].start < sessions[b].start; });
  std::vector<std::size_t> reached;
  auto del = conn.prepare("DELETE FROM calendar_conflicts WHERE external_event_id = ?1");
  auto event = conn.prepare("SELECT dtstart, dtend, all_day FROM external_calendar_events WHERE id = ?1");
  const auto [dtstart, dtend, all_day] = db::column_indexes(event, "dtstart", "dtend", "all_day");
  auto insert = conn.prepare(kInsertConflict);
  for (const auto& id : event_ids) {
    // The old rows go before the event is looked up. An event that no longer exists, has become
    // all-day or has unreadable times therefore ends with no rows.
    del.reset();
    del.bind(1, std::string_view(id));
    del.step();
    event.reset();
    event.bind(1, std::string_view(id));
    if (!event.step()) continue;
    if (!is_text(event, dtstart) || !is_text(event, dtend) || event.column_int64(all_day) != 0) continue;
    const auto from = event_time_utc(event.column_text(dtstart));
    const auto to = event_time_utc(event.column_text(dtend));
    if (!from || !to) continue;
    // A session that starts before this bound ends before the event begins, even with the longest
    // slot. With a longest slot of 5400 and an event from 36000 the bound is 30600; a start at
    // 30000 ends by 35400 at the latest. If the subtraction overflows, the lowest value is used
    // and no session is cut off.
    std::int64_t earliest = 0;
    if (__builtin_sub_overflow(*from, longest, &earliest)) earliest = std::numeric_limits<std::int64_t>::min();
    auto it = std::lower_bound(by_start.begin(), by_start.end(), earliest,
                               [&](std::size_t i, std::int64_t bound) { return sessions[i].start < bound; });
    reached.clear();
    // The sort by start allows the scan to stop at the first session that begins at or after the
    // event's end.
    for (; it != by_start.end() && sessions[*it].start < *to; ++it) {
      const SessionRow& session = sessions[*it];
      // The bound rests on the longest slot, so shorter ones must still be tested. In the example
      // above, a start at 31000 with 30 minutes ends at 32800, before 36000.
      if (slot_overlaps_event(session.start, session.duration_min, *from, *to)) reached.push_back(*it);
    }
    // The indexes were collected by start; sorting them restores the order in which the sessions
    // were read, and rows are inserted in that order.
    std::sort(reached.begin(), reached.end());
    for (const std::size_t i : reached) {
      const SessionRow& session = sessions[i];
      insert.reset();
      insert.bind(1, session.id);
      insert.bind(2, std::string_view(id));
      insert.bind(3, std::string_view(now));
      insert.bind(4, std::string_view(now));
      insert.step();
    }
  }
  // Only a transaction opened here is committed here. An exception on the way skips this line, so
  // a partial refresh is not committed by this function.
  if (transaction) transaction->commit();
}

}  // namespace tolvarek_desktop::services::calendar_sync
