#pragma once

#include <cstdint>
#include <optional>

#include "app/app_state.h"

namespace tolvarek_desktop::app {

// Hands the full-text worker the patients whose indexed notes changed with a session: a deleted
// session's note, or a note moved to another patient or start. The full-text index holds
// one document per note chunk under its patient, so each patient named is re-read. A closed
// queue is not the caller's failure: the next unlock rebuilds the whole index.
void queue_session_note_reindex(AppState& state, std::int64_t patient_id,
                                std::optional<std::int64_t> other_patient_id = std::nullopt);

}  // namespace tolvarek_desktop::app
