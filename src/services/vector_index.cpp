/*
 * Empties the index and answers queries about its content, taking each part's lock shared to read
 * and exclusive to clear.
 */
#include "services/vector_index.h"

#include <mutex>

namespace tolvarek_desktop::services {

void VectorIndex::clear() {
  {
    // Released before the chunk lock is taken, so a reader in between can find no graph but a full
    // chunk table.
    std::unique_lock lock(graph_mutex_);
    graph_.reset();
  }
  std::unique_lock lock(chunks_mutex_);
  chunk_to_note_.clear();
}

bool VectorIndex::empty() const {
  std::shared_lock lock(graph_mutex_);
  return graph_ == nullptr;
}

std::size_t VectorIndex::chunk_count() const {
  std::shared_lock lock(chunks_mutex_);
  return chunk_to_note_.size();
}

}  // namespace tolvarek_desktop::services
