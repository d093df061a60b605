#include "app/note_reindex.h"

#include <memory>
#include <optional>

#include "app/vault_session.h"
#include "services/search/entry.h"

namespace tolvarek_desktop::app {

// The session is only read, never held while waiting for room, so locking the vault can always
// take the workers out and close their queues, which wakes us.
void queue_note_reindex(AppState& state, std::int64_t note_id) {
  const VaultWorkers workers = session_workers(state);
  if (workers.search) (void)workers.search->enqueue(services::NoteUpsert{note_id});
  if (workers.embedding) (void)workers.embedding->enqueue(services::RebuildIndex{});
}

}  // namespace tolvarek_desktop::app
