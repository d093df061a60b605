/*
 * Formats the system clock, at nanosecond precision, as the UTC text that the store stamps on
 * pulled events.
 */
#include "services/calendar/sync/types.h"

#include <chrono>

#include "domain/rfc3339.h"

namespace tolvarek_desktop::services::calendar_sync {

std::string utc_now_text() {
  return domain::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), "+00:00");
}

}  // namespace tolvarek_desktop::services::calendar_sync
