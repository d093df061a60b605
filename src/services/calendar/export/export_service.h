#pragma once

#include "database/database.h"
#include "domain/local_time.h"
#include "services/account/entry.h"
#include "services/calendar/sync/remote.h"
#include "services/service_error.h"
#include "types/calendar.h"

// The export switch and the manual push, as the settings card uses them. A failed push is
// Internal with the push error's own text.
namespace tolvarek_desktop::services::calendar_export {

// Enabled, and the feed address when enabled and a token is stored.
Checked<tolvarek_types::CalendarExportStatus> get_calendar_export_status(const db::Database& db,
                                                                         const AccountService& account);
// On: push first, and only a successful push writes "true". Off: the withdrawal is asked for and
// its outcome ignored, then "false" is written and the token deleted.
Checked<tolvarek_types::CalendarExportStatus> set_calendar_export_enabled(
    const db::Database& db, const AccountService& account, calendar_sync::CalendarRemote& remote, bool enabled,
    const domain::Clock& clock = domain::system_clock());
// Pushes whatever the switch says; the token is stored by the push.
Checked<void> trigger_calendar_export_now(const db::Database& db, const AccountService& account,
                                          calendar_sync::CalendarRemote& remote,
                                          const domain::Clock& clock = domain::system_clock());

}  // namespace tolvarek_desktop::services::calendar_export
