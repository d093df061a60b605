/*
 * Instantiates the nine calendar records that the header declares extern. A record added there
 * with an extern line needs its counterpart here, or sources that use it may fail to link.
 */
#include "types/calendar.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ConflictingEvent);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ApiAgenda);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ApiCalendarEvent);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ExternalCalendarEventItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CalendarSyncStatus);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CalendarConflictItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ExportSessionSlot);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ExportSessionsResponse);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CalendarExportStatus);
