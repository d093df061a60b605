#include "app/patient_reindex.h"

#include <memory>
#include <optional>

#include "app/vault_session.h"
#include "services/search/entry.h"

namespace tolvarek_desktop::app {

// The session is only read, never held while waiting for room, so locking the vault can always take
// the worker out and close its queue, which wakes us.
void queue_patient_reindex(AppState& state, std::int64_t patient_id) {
  if (auto search = session_workers(state).search) (void)search->enqueue(services::PatientReindex{patient_id});
}

}  // namespace tolvarek_desktop::app
