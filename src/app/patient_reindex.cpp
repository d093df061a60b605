#include "app/patient_reindex.h"

#include <memory>
#include <optional>

#include "services/search/entry.h"

namespace tolvarek_desktop::app {

// The slot is only read, never held while waiting for room, so locking the vault can always take
// the worker out and close its queue, which wakes us.
void queue_patient_reindex(AppState& state, std::int64_t patient_id) {
  std::optional<AppState::Worker> worker = state.search_worker.get();
  if (!worker || !*worker) return;
  auto search = std::dynamic_pointer_cast<services::SearchIndexWorker>(*worker);
  if (!search) return;
  (void)search->enqueue(services::PatientReindex{patient_id});
}

}  // namespace tolvarek_desktop::app
