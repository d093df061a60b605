/*
 * Stores one pull of external agenda events and answers the reads over them. The merge is built on
 * one time text per pull: each event written gets it in synced_at, and a row of the window still
 * holding an earlier one was absent from the pull and is deleted. Conflict rows are dealt with
 * last, because both their cleanup and their recomputation depend on which events are stored by
 * then. upsert_and_cleanup and get_status take a pooled connection themselves, while the other two
 * functions run on the caller's.
 */
#include "services/calendar/sync/store.h"

#include <type_traits>
#include <utility>

#include "database/record_rows.h"
#include "services/calendar/sync/conflicts.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::calendar_sync {

namespace {

using SyncResult = domain::Result<void, CalendarSyncError>;

// The view points into `event`, so it may be used only while that event is alive. A missing agenda
// and a missing name or color both give nullopt, which bind_optional turns into SQL NULL.
std::optional<std::string_view> agenda_field(const tolvarek_types::ApiCalendarEvent& event, bool color) {
  if (!event.agenda) return std::nullopt;
  const auto& value = color ? event.agenda->color : event.agenda->name;
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

void bind_optional(db::Statement& st, int index, std::optional<std::string_view> value) {
  if (value) {
    st.bind(index, *value);
  } else {
    st.bind_null(index);
  }
}

// Runs `work` on a pooled connection of the blocking pool; a pool, engine or task failure is a
// database error with its text.
template <typename T, typename F>
domain::Result<T, CalendarSyncError> on_pooled_connection(const db::Database& db, F work) {
  auto outcome = with_connection_text<T>(db, std::move(work));
  if (!outcome) return CalendarSyncError::database(outcome.error());
  // A void result has no value to move out, so success is the empty Result.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(outcome).value();
  }
}

}  // namespace

void upsert_and_cleanup_on(db::Connection& conn, const std::vector<tolvarek_types::ApiCalendarEvent>& events,
                           std::string_view window_from, std::string_view window_to, std::string_view synced_at) {
  // Ids whose conflicts must be recomputed: events not stored yet and events whose sequence
  // differs from the stored one.
  std::vector<std::string> changed;
  auto lookup = conn.prepare("SELECT sequence FROM external_calendar_events WHERE id = ?1");
  auto upsert = conn.prepare(
      "INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend, all_day, status, "
      "agenda_name, agenda_color, synced_at, sequence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET uid = excluded.uid, summary = excluded.summary, dtstart = excluded.dtstart, "
      "dtend = excluded.dtend, all_day = excluded.all_day, status = excluded.status, "
      "agenda_name = excluded.agenda_name, agenda_color = excluded.agenda_color, synced_at = excluded.synced_at, "
      "sequence = excluded.sequence");
  for (const auto& event : events) {
    // An absent sequence counts as 0, both in the comparison and in the stored column.
    const std::int64_t seq = event.sequence.value_or(0);
    lookup.reset();
    lookup.bind(1, std::string_view(event.id));
    // This has to run before the upsert, which overwrites the stored sequence. With 3 stored, a
    // pulled 3 leaves the event out, while 4 or 2 puts it in; no row at all means a new event.
    if (!lookup.step() || lookup.column_int64(0) != seq) changed.push_back(event.id);
    // SQLite accepts new bindings on a stepped statement only after a reset, so the one prepared
    // statement is reset for each event.
    upsert.reset();
    upsert.bind(1, std::string_view(event.id)).bind(2, std::string_view(event.agenda_id));
    upsert.bind(3, std::string_view(event.uid)).bind(4, std::string_view(event.summary));
    upsert.bind(5, std::string_view(event.dtstart)).bind(6, std::string_view(event.dtend));
    upsert.bind(7, std::int64_t{event.all_day ? 1 : 0});
    upsert.bind(8, std::string_view(event.status ? *event.status : std::string("CONFIRMED")));
    bind_optional(upsert, 9, agenda_field(event, false));
    bind_optional(upsert, 10, agenda_field(event, true));
    // synced_at is written even when the sequence is unchanged; without that, the cleanup below
    // would take the event for one that vanished.
    upsert.bind(11, synced_at).bind(12, seq);
    upsert.step();
  }
  {
    // Must follow the upserts, which give the rows of this pull the time ?3 itself, so `<` spares
    // them. The times compare as text: "+" sorts before "." and before digits, so "10:00:00+00:00"
    // comes before "10:00:00.5+00:00". Rows wholly outside the window stay, since the pull says
    // nothing about them.
    auto stale =
        conn.prepare("DELETE FROM external_calendar_events WHERE dtend >= ?1 AND dtstart <= ?2 AND synced_at < ?3");
    stale.bind(1, window_from).bind(2, window_to).bind(3, synced_at);
    stale.step();
  }
  // Runs after the deletion above, so conflicts of the events just removed go too.
  conn.exec("DELETE FROM calendar_conflicts WHERE external_event_id NOT IN (SELECT id FROM external_calendar_events)");
  refresh_conflicts_for_events(conn, changed);
}

SyncResult upsert_and_cleanup(const db::Database& db, const std::vector<tolvarek_types::ApiCalendarEvent>& events,
                              std::string_view window_from, std::string_view window_to) {
  return on_pooled_connection<void>(db, [&](db::Connection& conn) -> TextResult<void> {
    // The time is taken once for the whole merge; the cleanup relies on all events of a pull
    // sharing it.
    upsert_and_cleanup_on(conn, events, window_from, window_to, utc_now_text());
    return {};
  });
}

domain::Result<SyncStoreStatus, CalendarSyncError> get_status(const db::Database& db) {
  return on_pooled_connection<SyncStoreStatus>(db, [](db::Connection& conn) -> TextResult<SyncStoreStatus> {
    SyncStoreStatus status;
    {
      auto count = conn.prepare("SELECT COUNT(*) FROM external_calendar_events");
      count.step();
      status.event_count = count.column_int64(0);
    }
    // MAX over an empty table still returns one row, holding NULL, so last_synced_at stays unset
    // until something is stored.
    auto latest = conn.prepare("SELECT MAX(synced_at) FROM external_calendar_events");
    latest.step();
    if (!latest.column_is_null(0)) status.last_synced_at = latest.column_text(0);
    return status;
  });
}

std::vector<tolvarek_types::ExternalCalendarEventItem> list_events_in_range(db::Connection& conn, std::string_view from,
                                                                            std::string_view to) {
  // Both bounds are inclusive. An event that began before `from` is listed if it ends at or after
  // it. As text, a bare date sorts before a time on the same day, so a dtend of "2024-05-01" is
  // below a `from` of "2024-05-01T00:00:00Z".
  auto st = conn.prepare(
      "SELECT id, agenda_id, uid, summary, dtstart, dtend, all_day, status, agenda_name, agenda_color "
      "FROM external_calendar_events WHERE dtend >= ?1 AND dtstart <= ?2 ORDER BY dtstart ASC");
  st.bind(1, from).bind(2, to);
  return db::read_records<tolvarek_types::ExternalCalendarEventItem>(st);
}

}  // namespace tolvarek_desktop::services::calendar_sync
