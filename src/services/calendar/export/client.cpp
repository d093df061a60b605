/*
 * Builds the address and the JSON body of the calendar export and turns the service's answers into
 * results. It sends nothing itself: the caller makes the request, then hands the status, the body
 * and the address back to the matching reader.
 */
#include "services/calendar/export/client.h"

#include <exception>

#include "services/calendar/export/sync.h"
#include "types/json_reader.h"

namespace tolvarek_desktop::services::calendar_export {

namespace {
CalendarExportError status_error(long status, std::string_view address) {
  return CalendarExportError::http("status " + std::to_string(status) + " on " + std::string(address));
}
}  // namespace

std::string export_sessions_address(std::string_view api_base_url) {
  return trim_base_url(api_base_url) + "/calendar-sync/export/sessions";
}

std::string push_body(const std::vector<tolvarek_types::ExportSessionSlot>& slots) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["sessions"] = tolvarek_types::to_json(slots);
  return body.dump();
}

domain::Result<std::string, CalendarExportError> read_push_reply(long status, std::string_view body,
                                                                 std::string_view address) {
  if (status < 200 || status > 299) return status_error(status, address);
  // The body is parsed only after the status has passed, so a 404 gives "status 404 on ..."
  // whatever it carries. A 2xx reply that can't be read becomes an error result with the parser's
  // text, not an exception.
  try {
    return tolvarek_types::read_json_text<tolvarek_types::ExportSessionsResponse>(body).ical_token;
  } catch (const std::exception& e) {
    return CalendarExportError::http(e.what());
  }
}

domain::Result<void, CalendarExportError> read_withdraw_reply(long status, std::string_view address) {
  if (status < 200 || status > 299) return status_error(status, address);
  return {};
}

}  // namespace tolvarek_desktop::services::calendar_export
