#pragma once

#include "app/app_state.h"
#include "database/database.h"
#include "services/service_error.h"
#include "types/calendar.h"

namespace tolvarek_desktop::app {

// The calendar sync worker as the agenda sees it.

// The agenda's view of the calendar sync: the last sync and the number of stored events of the
// open vault `db`, and whether the vault session's sync worker runs.
services::Checked<tolvarek_types::CalendarSyncStatus> calendar_sync_status(const AppState& state,
                                                                           const db::Database& db);

// Asks the vault session's sync worker for a sync now. The wait for room in its queue holds no
// lock of the state, so a lock can always reach the worker meanwhile. Refused when no worker runs
// (the vault is locked).
services::Checked<void> trigger_calendar_sync(const AppState& state);

}  // namespace tolvarek_desktop::app
