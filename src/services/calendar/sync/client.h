#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"
#include "services/calendar/sync/types.h"
#include "types/calendar.h"

// The events pull of the online service: GET {base}/calendar-sync/events?from=…&to=….
namespace tolvarek_desktop::services::calendar_sync {

using EventsResult = domain::Result<std::vector<tolvarek_types::ApiCalendarEvent>, CalendarSyncError>;

// The address without its query: the base without trailing "/", then "/calendar-sync/events".
std::string events_address(std::string_view api_base_url);
// The address with `from` and `to` form-encoded ("%3A" for each ":").
std::string events_url(std::string_view api_base_url, std::string_view from, std::string_view to);

// The final answer of the pull: 2xx must be a JSON array of events, read whole (a duplicate or
// missing key, a wrong kind or trailing bytes fail it); any other status is
// Http "status {} on {}" with the address without its query.
EventsResult read_events_reply(long status, std::string_view body, std::string_view address);

}  // namespace tolvarek_desktop::services::calendar_sync
