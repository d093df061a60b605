#pragma once

// The entry of the external calendars: subscription sync, conflicts with sessions, the agenda export.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `list_external_calendar_events`, `check_calendar_conflicts_for_slot`, `list_calendar_conflicts`,
// `ignore_calendar_conflict`, `refresh_conflicts_for_session` (a session's write); `get_calendar_export_status`,
// `set_calendar_export_enabled`, `trigger_calendar_export_now`; the `CalendarSyncWorker` and its store's `get_status`.
//
// - `src/services/calendar/sync/`: `types` (`CalendarSyncError`), `client` (the events request and its reply),
//   `remote` (`CalendarRemote`: the pull, the push and the withdrawal of the online service), `store` (the merge of a
//   pull into `external_calendar_events`, its status, the range listing), `conflicts` (session and event instants,
//   the overlap rule, the refreshes), `conflict_service` (the agenda's use cases over the vault), `worker`
//   (`CalendarSyncWorker`: pull then export push at unlock, every 900 s and on `trigger_calendar_sync`; stopped by
//   the lock).
// - `src/services/calendar/export/`: `types` (`CalendarExportError`), `sync` (settings in `app_settings`, the
//   window's slots, `build_ical_url`), `client` (the push's body and replies), `push` (`push_all_sessions`),
//   `export_service` (the switch and the manual push).
// - `src/app/calendar_remote`: the `CalendarRemote` over the state's authenticated client.
// - `src/app/calendar_status`: the sync status the agenda reads (the store's, and whether the session's worker runs)
//   and the trigger of a sync now.
// - Commands: `src/commands/calendar_sync.cpp` (external events, trigger, status, conflicts) and
//   `src/commands/calendar_export.cpp` (feed status, switch, push now).
// - Screens: `ui/src/screens/agenda/` (the agenda page with the external events and the conflict panel; it reloads on
//   "calendar-sync://synced") and `ui/src/screens/calendar_export/` (the export card, last section of the general
//   settings).
//
// The agenda page:
// - `ui/src/screens/agenda/`: `AgendaPage` (route "/agenda", routed from `ui/src/routes/router.tsx`, which hands it
//   its search: `view`, `date`, `showCancelled`), `useAgendaPeriod` (the period, its reads and the links and keys to
//   another one), `useSessionMoves` (moves through `update_session` with the slot check and an undo), `TimeGrid` (day
//   and week: hour axis, slots that open the session form, blocks dragged by their own element), `MonthGrid`,
//   `AgendaBulkBar` (the list's bulk commands for Ctrl-clicked sessions), `AgendaDisplayCard` (the general settings'
//   card over `agenda_display_prefs`). The arithmetic without React is in `agendaGrid` (periods, month weeks, slot
//   under a pointer, side-by-side columns, keys) and `agendaModel` (preferences, external events).
// - It reads a period whole with `list_sessions_in_range` {`from`, `to`} (local days, both included;
//   `services/sessions/session_list`), never through the list's pages. `tests/e2e/test_agenda.py` walks it;
//   `bench_sessions` measures the month read (`BM_AgendaMonth`).
#include "services/calendar/export/client.h"
#include "services/calendar/export/export_service.h"
#include "services/calendar/export/types.h"
#include "services/calendar/sync/client.h"
#include "services/calendar/sync/conflict_service.h"
#include "services/calendar/sync/remote.h"
#include "services/calendar/sync/store.h"
#include "services/calendar/sync/types.h"
#include "services/calendar/sync/worker.h"
