#pragma once

#include <string>

#include "database/database.h"
#include "domain/local_time.h"
#include "domain/result.h"
#include "services/account/entry.h"
#include "services/calendar/export/types.h"
#include "services/calendar/sync/remote.h"

namespace tolvarek_desktop::services::calendar_export {

using TokenResult = domain::Result<std::string, CalendarExportError>;

// Collects the window's slots, pushes them (also an empty list) and stores the token the service
// answers. A failed push leaves the stored token as it was.
TokenResult push_all_sessions(const db::Database& db, const AccountService& account,
                              calendar_sync::CalendarRemote& remote,
                              const domain::Clock& clock = domain::system_clock());

}  // namespace tolvarek_desktop::services::calendar_export
