/*
 * Joins the sync figures stored in the vault with the live state of the session's worker, and
 * passes sync requests on to that worker.
 */
#include "app/calendar_status.h"

#include "app/vault_session.h"
#include "services/calendar/entry.h"

namespace tolvarek_desktop::app {

services::Checked<tolvarek_types::CalendarSyncStatus> calendar_sync_status(const AppState& state,
                                                                           const db::Database& db) {
  auto stored = services::calendar_sync::get_status(db);
  if (!stored) return services::ServiceError(services::ServiceError::Kind::Internal, stored.error().message());
  tolvarek_types::CalendarSyncStatus status{stored.value().last_synced_at, stored.value().event_count, false};
  auto worker = session_workers(state).calendar;
  // No worker counts as not running, so the stored figures are still returned where
  // `trigger_calendar_sync` would refuse.
  status.worker_running = worker && worker->running();
  return status;
}

services::Checked<void> trigger_calendar_sync(const AppState& state) {
  auto worker = session_workers(state).calendar;
  if (!worker) {
    return services::ServiceError(services::ServiceError::Kind::Internal,
                                  "calendar sync worker not running \u2014 database may be locked");
  }
  (void)worker->trigger();
  // Success means a worker was there to ask, not that a sync has finished.
  return {};
}

}  // namespace tolvarek_desktop::app
