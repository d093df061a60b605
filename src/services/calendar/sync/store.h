#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/result.h"
#include "services/calendar/sync/types.h"
#include "types/calendar.h"

// The pulled external agenda events in `external_calendar_events`. Synchronous: callers run these
// on the blocking pool.
namespace tolvarek_desktop::services::calendar_sync {

struct SyncStoreStatus {
  std::optional<std::string> last_synced_at;
  std::int64_t event_count = 0;
};

// Merges one pull of the window [from, to]: every event is written (its agenda id never changes),
// rows of the window that this pull did not write are deleted, conflicts of vanished events go,
// and the conflicts of new events and of events whose sequence changed are recomputed. No
// transaction: a failure part-way keeps what was written and deletes nothing.
domain::Result<void, CalendarSyncError> upsert_and_cleanup(const db::Database& db,
                                                           const std::vector<tolvarek_types::ApiCalendarEvent>& events,
                                                           std::string_view window_from, std::string_view window_to);

// The same on a connection the caller holds, with the pull's time given.
void upsert_and_cleanup_on(db::Connection& conn, const std::vector<tolvarek_types::ApiCalendarEvent>& events,
                           std::string_view window_from, std::string_view window_to, std::string_view synced_at);

// Row count and latest `synced_at` of the whole table.
domain::Result<SyncStoreStatus, CalendarSyncError> get_status(const db::Database& db);

// The stored events overlapping [from, to], compared as text, in start order.
std::vector<tolvarek_types::ExternalCalendarEventItem> list_events_in_range(db::Connection& conn, std::string_view from,
                                                                            std::string_view to);

}  // namespace tolvarek_desktop::services::calendar_sync
