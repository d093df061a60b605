#include "services/account/account_log.h"

#include <chrono>
#include <string>

#include "domain/rfc3339.h"
#include "logging/log.h"

namespace tolvarek_desktop::services {

void log_account_event(std::string_view event) {
  // The event text is the record's own message: a "message" field as well would write the key twice.
  TLOG_INFO(
      kAccountLogTarget, event,
      {"ts", domain::format_rfc3339_utc(
                 std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), "+00:00")});
}

}  // namespace tolvarek_desktop::services
