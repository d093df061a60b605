#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/service_error.h"
#include "types/calendar.h"

// The agenda's use cases over the open vault: stored external events of a range, the conflicts
// of a proposed slot, the recorded conflicts and their ignore flag; and the refresh a session's
// write makes in its own transaction.
namespace tolvarek_desktop::services::calendar_sync {

Checked<std::vector<tolvarek_types::ConflictingEvent>> check_calendar_conflicts_for_slot(const db::Database& db,
                                                                                         std::string_view date_start,
                                                                                         std::int64_t duration_min);

// Conflicts whose flag equals `ignored`, of live sessions, live patients and stored events, in
// session then event start order (text order).
std::vector<tolvarek_types::CalendarConflictItem> list_conflicts(db::Connection& conn, bool ignored);
Checked<std::vector<tolvarek_types::CalendarConflictItem>> list_calendar_conflicts(const db::Database& db,
                                                                                   bool ignored);

// Sets the flag of one pair; a pair without a row changes nothing and is no error.
Checked<void> ignore_calendar_conflict(const db::Database& db, std::int64_t session_id,
                                       std::string_view external_event_id, bool ignored);

Checked<std::vector<tolvarek_types::ExternalCalendarEventItem>> list_external_calendar_events(const db::Database& db,
                                                                                              std::string_view from,
                                                                                              std::string_view to);

// Recomputes one session's conflict rows: its rows go, and unless it is cancelled or no_show
// every overlapping timed event gets a row again (not ignored).
void refresh_conflicts_for_session(db::Connection& conn, std::int64_t session_id, std::string_view date_start,
                                   std::int64_t duration_min, std::string_view status);

}  // namespace tolvarek_desktop::services::calendar_sync
