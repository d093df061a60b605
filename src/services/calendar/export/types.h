/*
 * Binds the export's own error texts into RemoteError at compile time; the texts that end in a
 * colon and a blank are prefixes for a detail, while "unauthorized" stands alone.
 */
#pragma once

#include <string>

#include "services/auth_http/entry.h"

// The error of the calendar export.
namespace tolvarek_desktop::services::calendar_export {

inline constexpr RemoteErrorTexts kCalendarExportErrorTexts{.network = "network error: ",
                                                            .http = "http error: ",
                                                            .unauthorized = "unauthorized",
                                                            .database = "database error: "};
using CalendarExportError = RemoteError<kCalendarExportErrorTexts>;

}  // namespace tolvarek_desktop::services::calendar_export
