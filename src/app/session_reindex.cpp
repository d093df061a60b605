/*
 * Queues a re-read of the session's patient, and of the other patient only if different: 7 and 7
 * queue one, 7 and 9 two.
 */
#include "app/session_reindex.h"

#include "app/patient_reindex.h"

namespace tolvarek_desktop::app {

void queue_session_note_reindex(AppState& state, std::int64_t patient_id, std::optional<std::int64_t> other_patient_id) {
  queue_patient_reindex(state, patient_id);
  if (other_patient_id && *other_patient_id != patient_id) queue_patient_reindex(state, *other_patient_id);
}

}  // namespace tolvarek_desktop::app
