#include "app/note_reindex.h"

#include <memory>
#include <optional>

#include "services/search/entry.h"

namespace tolvarek_desktop::app {

namespace {
// The slot is only read, never held while waiting for room, so locking the vault can always take
// the worker out and close its queue, which wakes us.
template <typename W>
std::shared_ptr<W> running(const runtime::Slot<AppState::Worker>& slot) {
  std::optional<AppState::Worker> worker = slot.get();
  if (!worker || !*worker) return nullptr;
  return std::dynamic_pointer_cast<W>(*worker);
}
}  // namespace

void queue_note_reindex(AppState& state, std::int64_t note_id) {
  if (auto search = running<services::SearchIndexWorker>(state.search_worker)) {
    (void)search->enqueue(services::NoteUpsert{note_id});
  }
  if (auto embedding = running<services::EmbeddingWorker>(state.embedding_worker)) {
    (void)embedding->enqueue(services::RebuildIndex{});
  }
}

}  // namespace tolvarek_desktop::app
