#pragma once

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "services/calendar/entry.h"

namespace tolvarek_desktop::app {

// The online service's calendar calls, through the state's authenticated client.
std::shared_ptr<services::calendar_sync::CalendarRemote> calendar_remote(AppState& state);
std::shared_ptr<services::calendar_sync::CalendarRemote> calendar_remote(
    const std::shared_ptr<services::AuthedHttpClient>& http);

}  // namespace tolvarek_desktop::app
