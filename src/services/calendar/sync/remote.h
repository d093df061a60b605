#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"
#include "services/calendar/export/types.h"
#include "services/calendar/sync/client.h"
#include "types/calendar.h"

// The three calls of the online service the calendar makes, each through the authenticated
// client: the events pull, the export push and its withdrawal.
namespace tolvarek_desktop::services::calendar_sync {

class CalendarRemote {
 public:
  virtual ~CalendarRemote() = default;
  virtual EventsResult fetch_events(std::string_view api_base_url, std::string_view from, std::string_view to) = 0;
  virtual domain::Result<std::string, calendar_export::CalendarExportError> push_sessions(
      std::string_view api_base_url, const std::vector<tolvarek_types::ExportSessionSlot>& slots) = 0;
  virtual domain::Result<void, calendar_export::CalendarExportError> delete_sessions(std::string_view api_base_url) = 0;
};

}  // namespace tolvarek_desktop::services::calendar_sync
