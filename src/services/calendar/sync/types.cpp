#include "services/calendar/sync/types.h"

#include <chrono>

#include "domain/rfc3339.h"

namespace tolvarek_desktop::services::calendar_sync {

std::string CalendarSyncError::display() const {
  switch (kind_) {
    case Kind::Network: return "network error: " + text_;
    case Kind::Http: return "http error: " + text_;
    case Kind::Unauthorized: return "unauthorized \u2014 no auth token or token rejected by API";
    case Kind::Database: return "database error: " + text_;
  }
  return text_;
}

std::string utc_now_text() {
  return domain::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), "+00:00");
}

}  // namespace tolvarek_desktop::services::calendar_sync
