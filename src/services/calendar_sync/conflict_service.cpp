/*
 * Runs the slot check for callers that have a database handle and no connection, passing the
 * overlapping events back as a Checked result.
 */
#include "services/calendar_sync/conflict_service.h"

#include <string>

#include "services/calendar_sync/conflicts.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::calendar_sync {

Checked<std::vector<tolvarek_types::ConflictingEvent>> check_calendar_conflicts_for_slot(const db::Database& db,
                                                                                         std::string_view date_start,
                                                                                         std::int64_t duration_min) {
  using Events = std::vector<tolvarek_types::ConflictingEvent>;
  // The start text is copied into the lambda, so the work does not depend on the caller's view.
  return with_connection<Events>(
      "check_calendar_conflicts_for_slot", db,
      [start = std::string(date_start), duration_min](db::Connection& conn) -> Checked<Events> {
        return check_conflicts_for_slot(conn, start, duration_min);
      });
}

}  // namespace tolvarek_desktop::services::calendar_sync
