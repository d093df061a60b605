/*
 * Answers the agenda's calendar questions from the database. The functions that take a Database
 * run their work through with_connection under their own name, and either pass the connection on
 * or run one statement in place. The check of a proposed slot compares it with the stored events
 * and records nothing. The conflict list and the ignore flag work on the rows of
 * calendar_conflicts instead, so they show the state of the last refresh.
 */
#include "services/calendar/sync/conflict_service.h"

#include <string>

#include "database/record_rows.h"
#include "services/calendar/sync/conflicts.h"
#include "services/calendar/sync/store.h"
#include "services/calendar/sync/types.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::calendar_sync {

Checked<std::vector<tolvarek_types::ConflictingEvent>> check_calendar_conflicts_for_slot(const db::Database& db,
                                                                                         std::string_view date_start,
                                                                                         std::int64_t duration_min) {
  using Events = std::vector<tolvarek_types::ConflictingEvent>;
  return with_connection<Events>(
      "check_calendar_conflicts_for_slot", db,
      [start = std::string(date_start), duration_min](db::Connection& conn) -> Checked<Events> {
        return check_conflicts_for_slot(conn, start, duration_min);
      });
}

// Taking a connection rather than the Database lets a caller run this query on a connection it
// already holds. The inner joins drop a conflict as soon as its session, its event or an undeleted
// patient is not found, even while its row still exists. The preferred first name replaces the
// first name only when it is not NULL; an empty text would still be used.
std::vector<tolvarek_types::CalendarConflictItem> list_conflicts(db::Connection& conn, bool ignored) {
  auto st = conn.prepare(
      "SELECT cc.session_id, s.date_start AS session_date_start, s.duration_min AS session_duration_min, "
      "COALESCE(p.preferred_first_name, p.first_name) || ' ' || p.last_name AS patient_display_name, "
      "cc.external_event_id, e.summary AS external_event_summary, e.dtstart AS external_event_dtstart, "
      "e.dtend AS external_event_dtend, e.agenda_name AS external_event_agenda_name, cc.ignored "
      "FROM calendar_conflicts cc "
      "JOIN session s ON s.id = cc.session_id "
      "JOIN patient p ON p.id = s.patient_id AND p.deleted_at IS NULL "
      "JOIN external_calendar_events e ON e.id = cc.external_event_id "
      "WHERE cc.ignored = ?1 ORDER BY s.date_start ASC, e.dtstart ASC");
  // The flag is stored as an integer, so the bool is bound as 1 or 0 to match it.
  st.bind(1, std::int64_t{ignored ? 1 : 0});
  return db::read_records<tolvarek_types::CalendarConflictItem>(st);
}

Checked<std::vector<tolvarek_types::CalendarConflictItem>> list_calendar_conflicts(const db::Database& db,
                                                                                   bool ignored) {
  using Items = std::vector<tolvarek_types::CalendarConflictItem>;
  return with_connection<Items>("list_calendar_conflicts", db, [ignored](db::Connection& conn) -> Checked<Items> {
    return list_conflicts(conn, ignored);
  });
}

// The choice lives in the conflict row itself. A refresh of the session or the event deletes that
// row and inserts new ones with the flag at 0, so the choice lasts until then.
Checked<void> ignore_calendar_conflict(const db::Database& db, std::int64_t session_id,
                                       std::string_view external_event_id, bool ignored) {
  // Taken before the blocking step, as the moment of the practitioner's choice.
  const std::string now = utc_now_text();
  return with_connection<void>(
      "ignore_calendar_conflict", db,
      [&, event_id = std::string(external_event_id)](db::Connection& conn) -> Checked<void> {
        // Both ids are needed to name a row, since a session can conflict with several events and
        // an event with several sessions. Only the flag and updated_at change; created_at keeps
        // the time the row was made.
        auto st = conn.prepare(
            "UPDATE calendar_conflicts SET ignored = ?1, updated_at = ?2 WHERE session_id = ?3 AND "
            "external_event_id = ?4");
        st.bind(1, std::int64_t{ignored ? 1 : 0}).bind(2, std::string_view(now)).bind(3, session_id);
        st.bind(4, std::string_view(event_id));
        st.step();
        return {};
      });
}

Checked<std::vector<tolvarek_types::ExternalCalendarEventItem>> list_external_calendar_events(const db::Database& db,
                                                                                              std::string_view from,
                                                                                              std::string_view to) {
  using Items = std::vector<tolvarek_types::ExternalCalendarEventItem>;
  return with_connection<Items>("list_external_calendar_events", db,
                                [f = std::string(from), t = std::string(to)](db::Connection& conn) -> Checked<Items> {
                                  return list_events_in_range(conn, f, t);
                                });
}

}  // namespace tolvarek_desktop::services::calendar_sync
