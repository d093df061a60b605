#pragma once

#include <cstdint>

#include "app/app_state.h"

namespace tolvarek_desktop::app {

// Hands a saved session note to both indexing workers, the full-text one first: `NoteUpsert` to
// the full-text worker and `RebuildIndex` to the embedding worker. A slot without a worker, or a
// closed queue, sends nothing and is not the caller's failure.
void queue_note_reindex(AppState& state, std::int64_t note_id);

}  // namespace tolvarek_desktop::app
