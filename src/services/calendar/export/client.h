#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"
#include "services/calendar/export/types.h"
#include "types/calendar.h"

// The export endpoints of the online service: POST and DELETE {base}/calendar-sync/export/sessions.
namespace tolvarek_desktop::services::calendar_export {

std::string export_sessions_address(std::string_view api_base_url);
// {"sessions": [slots in order]}.
std::string push_body(const std::vector<tolvarek_types::ExportSessionSlot>& slots);

// The push's final answer: 2xx must carry `ical_token` exactly once; any other status is
// Http "status {} on {}".
domain::Result<std::string, CalendarExportError> read_push_reply(long status, std::string_view body,
                                                                 std::string_view address);
// The withdrawal's final answer: only the status counts.
domain::Result<void, CalendarExportError> read_withdraw_reply(long status, std::string_view address);

}  // namespace tolvarek_desktop::services::calendar_export
