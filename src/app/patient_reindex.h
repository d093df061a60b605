#pragma once

#include <cstdint>

#include "app/app_state.h"

namespace tolvarek_desktop::app {

// Hands a created or edited patient to the full-text worker, when one runs. A closed queue is not
// the caller's failure: the next unlock rebuilds the whole index.
void queue_patient_reindex(AppState& state, std::int64_t patient_id);

}  // namespace tolvarek_desktop::app
