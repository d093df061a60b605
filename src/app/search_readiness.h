#pragma once

#include "app/app_state.h"
#include "services/session_stats/entry.h"

namespace tolvarek_desktop::app {

// Whether the full-text index is open (its slot holds an index) and whether the vector index
// holds at least one note chunk, each read under its own lock and released at once.
services::session_stats::SearchReadiness search_readiness(const AppState& state);

}  // namespace tolvarek_desktop::app
