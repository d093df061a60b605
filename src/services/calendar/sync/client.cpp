/*
 * Builds the address of the events pull and turns its final answer into events or an error; the
 * request itself is not made here. events_url adds the encoded range to events_address.
 */
#include "services/calendar/sync/client.h"

#include <exception>

#include "services/support/entry.h"
#include "types/json_reader.h"

namespace tolvarek_desktop::services::calendar_sync {

std::string events_address(std::string_view api_base_url) {
  while (!api_base_url.empty() && api_base_url.back() == '/') api_base_url.remove_suffix(1);
  return std::string(api_base_url) + "/calendar-sync/events";
}

std::string events_url(std::string_view api_base_url, std::string_view from, std::string_view to) {
  return events_address(api_base_url) + "?from=" + encode_query_value(from) + "&to=" + encode_query_value(to);
}

EventsResult read_events_reply(long status, std::string_view body, std::string_view address) {
  // The status is judged before the body, so the body of a refused request is never parsed.
  if (status < 200 || status > 299) {
    return CalendarSyncError::http("status " + std::to_string(status) + " on " + std::string(address));
  }
  try {
    // Duplicate keys are kept by the parse so that the reader can still see and refuse them.
    const auto doc = tolvarek_types::json::parse_keeping_duplicates(body);
    return tolvarek_types::json::Reader<std::vector<tolvarek_types::ApiCalendarEvent>>::read(doc);
  } catch (const std::exception& e) {
    // An unreadable body is reported as an Http error too, even though the status was 2xx.
    return CalendarSyncError::http(e.what());
  }
}

}  // namespace tolvarek_desktop::services::calendar_sync
