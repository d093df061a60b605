/*
 * Finds which timed agenda events overlap a therapy session, either to report them for a proposed
 * slot or to rewrite the stored conflict rows of one session. Both paths turn the session start
 * and the event times into epoch seconds and apply the same overlap test. The texts come in
 * several forms, so the comparison is made here on numbers and not in SQL. A time that cannot be
 * read never produces a conflict.
 */
#include "services/calendar_sync/conflicts.h"

#include <chrono>
#include <string>

#include "domain/local_time.h"
#include "domain/text.h"
#include "services/account/rfc3339.h"

namespace tolvarek_desktop::services::calendar_sync {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
// The length of a text such as "2024-05-01 09:30:00".
constexpr std::size_t kEventClockBytes = 19;

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  const auto instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  // floor rounds down before 1970 too: half a second before the epoch becomes -1, where a plain
  // cast would give 0.
  return static_cast<std::int64_t>(std::chrono::floor<std::chrono::seconds>(instant->time_since_epoch()).count());
}

// Reads the fields as UTC, with no zone applied: 1970-01-02 01:00:30 gives 1 * 86400 + 3600 + 30 =
// 90030.
std::int64_t utc_seconds(const domain::LocalDateTime& t) {
  using namespace std::chrono;
  const auto midnight = sys_days(year_month_day(year(t.date.year), month(static_cast<unsigned>(t.date.month)),
                                                day(static_cast<unsigned>(t.date.day))));
  return static_cast<std::int64_t>(midnight.time_since_epoch().count()) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

// Touching ends do not overlap. A 60-minute slot from 36000 ends at 39600: an event starting at
// 39600 is free of it, one starting at 39599 and ending later is not.
bool overlaps(std::int64_t start, std::int64_t duration_min, std::int64_t event_start, std::int64_t event_end) {
  const std::int64_t end = start + kSecondsPerMinute * duration_min;
  return event_start < end && start < event_end;
}

std::string now_text() {
  return format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                            "+00:00");
}

}  // namespace

std::optional<std::int64_t> session_start_utc(std::string_view text) {
  const std::string trimmed = domain::text::trim(text);
  std::optional<domain::LocalDateTime> local = domain::parse_session_start(trimmed);
  if (!local) local = domain::parse_colon_seconds(trimmed);
  if (!local) local = domain::parse_colon_minutes(trimmed);
  // Once a local form has matched, its answer is final: a local time without a unique instant
  // returns none and is not tried as RFC 3339.
  if (local) return domain::unique_local_instant(*local);
  return rfc3339_seconds(trimmed);
}

std::optional<std::int64_t> event_time_utc(std::string_view text) {
  const std::string trimmed = domain::text::trim(text);
  // RFC 3339 goes first so that an offset in the text is honoured; the fallback below ignores
  // whatever follows the first 19 bytes.
  if (const auto seconds = rfc3339_seconds(trimmed)) return seconds;
  // "2024-05-01T09:30:00.250", which has no offset, is cut to "2024-05-01T09:30:00", gets a blank
  // for its "T" and is read as UTC.
  std::string head = trimmed.substr(0, kEventClockBytes);
  // A cut inside a multi-byte character leaves a continuation byte out: not a time.
  if (trimmed.size() > kEventClockBytes && (static_cast<unsigned char>(trimmed[kEventClockBytes]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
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
  if (!start) return found;
  auto st =
      conn.prepare("SELECT id, summary, dtstart, dtend, agenda_name FROM external_calendar_events WHERE all_day = 0");
  while (st.step()) {
    // Rows lacking an id, summary, start or end are passed over; only the agenda name may be NULL.
    if (st.column_is_null(0) || st.column_is_null(1) || st.column_is_null(2) || st.column_is_null(3)) continue;
    tolvarek_types::ConflictingEvent event{st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3),
                                           std::nullopt};
    if (!st.column_is_null(4)) event.agenda_name = st.column_text(4);
    const auto from = event_time_utc(event.dtstart);
    const auto to = event_time_utc(event.dtend);
    if (from && to && overlaps(*start, duration_min, *from, *to)) found.push_back(std::move(event));
  }
  return found;
}

// Replaces all conflict rows of the session. It opens no transaction, so a caller that needs the
// deletion and the inserts to succeed or fail together must hold one.
void refresh_conflicts_for_session(db::Connection& conn, std::int64_t session_id, std::string_view date_start,
                                   std::int64_t duration_min, std::string_view status) {
  // Taken once, so the rows of one refresh carry the same created and updated times.
  const std::string now = now_text();
  {
    // Deleting comes before the early returns, so a cancelled session, a no-show or one with an
    // unreadable start ends up with no conflict rows.
    auto del = conn.prepare("DELETE FROM calendar_conflicts WHERE session_id = ?1");
    del.bind(1, session_id);
    del.step();
  }
  if (status == "no_show" || status == "cancelled") return;
  const auto start = session_start_utc(date_start);
  if (!start) return;
  struct EventRow {
    std::string id;
    std::string dtstart;
    std::string dtend;
  };
  // The events are collected first, so the reading statement is finished before the inserts begin.
  std::vector<EventRow> events;
  {
    auto st = conn.prepare("SELECT id, dtstart, dtend FROM external_calendar_events WHERE all_day = 0");
    while (st.step()) {
      if (st.column_is_null(0) || st.column_is_null(1) || st.column_is_null(2)) continue;
      events.push_back(EventRow{st.column_text(0), st.column_text(1), st.column_text(2)});
    }
  }
  // OR IGNORE skips a row that would break a uniqueness constraint instead of failing. New rows
  // start with ignored = 0, whatever the deleted ones held.
  auto insert = conn.prepare(
      "INSERT OR IGNORE INTO calendar_conflicts (session_id, external_event_id, ignored, created_at, updated_at) "
      "VALUES (?1, ?2, 0, ?3, ?4)");
  for (const auto& event : events) {
    const auto from = event_time_utc(event.dtstart);
    const auto to = event_time_utc(event.dtend);
    if (!from || !to || !overlaps(*start, duration_min, *from, *to)) continue;
    // SQLite needs the reset before a stepped statement can be bound again.
    insert.reset();
    insert.bind(1, session_id);
    insert.bind(2, std::string_view(event.id));
    insert.bind(3, std::string_view(now));
    insert.bind(4, std::string_view(now));
    insert.step();
  }
}

}  // namespace tolvarek_desktop::services::calendar_sync
