/*
 * Offers the slot conflict check on a database handle.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/service_error.h"
#include "types/calendar.h"

// The conflict use cases over the open vault.
namespace tolvarek_desktop::services::calendar_sync {

// A date_start that cannot be read as one instant gives an empty list, not an error, so an empty
// list alone does not prove the slot free.
Checked<std::vector<tolvarek_types::ConflictingEvent>> check_calendar_conflicts_for_slot(const db::Database& db,
                                                                                         std::string_view date_start,
                                                                                         std::int64_t duration_min);

}  // namespace tolvarek_desktop::services::calendar_sync
