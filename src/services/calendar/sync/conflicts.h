#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "types/calendar.h"

// Overlaps between therapy sessions and the timed events of the practitioner's external agenda
// (`external_calendar_events`), recorded in `calendar_conflicts`. Times are compared as whole
// seconds since the epoch. Everything runs on the caller's connection; engine failures throw
// db::SqlError.
namespace tolvarek_desktop::services::calendar_sync {

// A session start (local "%Y-%m-%dT%Hh%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", else RFC 3339)
// as an instant. A local time the zone skips or shows twice has none: such a session never
// conflicts.
std::optional<std::int64_t> session_start_utc(std::string_view text);
// An agenda event time: RFC 3339, else its first 19 bytes read as a UTC "%Y-%m-%d %H:%M:%S"
// (with "T" or a blank). A bare date is not a time.
std::optional<std::int64_t> event_time_utc(std::string_view text);

// The end of a slot of `duration_min` minutes from `start`, saturated at the 64-bit limits.
std::int64_t slot_end_utc(std::int64_t start, std::int64_t duration_min);
// A slot [start, start + duration) and an event [event_start, event_end) overlap (strictly).
bool slot_overlaps_event(std::int64_t start, std::int64_t duration_min, std::int64_t event_start,
                         std::int64_t event_end);

// The timed events overlapping [start, start + duration) in the order they are stored; an
// unreadable start gives none without a query.
std::vector<tolvarek_types::ConflictingEvent> check_conflicts_for_slot(db::Connection& conn,
                                                                       std::string_view date_start,
                                                                       std::int64_t duration_min);

// One session's refresh (refresh_conflicts_for_session) is the sessions' use case, in
// conflict_service.h.

// Recomputes the conflict rows of the given events (a pull's new and changed ones) against every
// session that is not cancelled or no_show. An id no longer stored only loses its rows. The whole
// refresh is one transaction (the caller's, when one is open): a failure changes no row.
void refresh_conflicts_for_events(db::Connection& conn, const std::vector<std::string>& event_ids);

}  // namespace tolvarek_desktop::services::calendar_sync
