#pragma once

#include "app/app_state.h"
#include "services/session_stats/entry.h"

namespace tolvarek_desktop::app {

// Whether the open session's full-text index is open and whether its vector index holds at least
// one note chunk; neither while the vault is locked.
services::session_stats::SearchReadiness search_readiness(const AppState& state);

}  // namespace tolvarek_desktop::app
