#pragma once

// The entry of the external calendars: subscription sync, conflicts with sessions, the agenda export.
// The rest of the folder is its own; other folders include only this header.
#include "services/calendar/export/client.h"
#include "services/calendar/export/export_service.h"
#include "services/calendar/sync/client.h"
#include "services/calendar/sync/conflict_service.h"
#include "services/calendar/sync/conflicts.h"
#include "services/calendar/sync/remote.h"
#include "services/calendar/sync/store.h"
#include "services/calendar/sync/worker.h"
