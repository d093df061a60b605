#pragma once

#include <string>
#include <string_view>

#include "services/auth_http/entry.h"

// The error of the calendar pull and the time text written into the calendar tables.
namespace tolvarek_desktop::services::calendar_sync {

inline constexpr RemoteErrorTexts kCalendarSyncErrorTexts{
    .network = "network error: ",
    .http = "http error: ",
    .unauthorized = "unauthorized \u2014 no auth token or token rejected by API",
    .database = "database error: "};
using CalendarSyncError = RemoteError<kCalendarSyncErrorTexts>;

// The current UTC time as RFC 3339 with "+00:00" and only the fraction digits it needs.
std::string utc_now_text();

}  // namespace tolvarek_desktop::services::calendar_sync
