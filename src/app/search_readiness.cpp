#include "app/search_readiness.h"

namespace tolvarek_desktop::app {

services::session_stats::SearchReadiness search_readiness(const AppState& state) {
  services::session_stats::SearchReadiness out;
  // The unlock fills the slot only with an opened index, and the lock empties it.
  out.indexing_ready = state.search_index.has_value();
  out.embeddings_ready = state.vector_index.chunk_count() > 0;
  return out;
}

}  // namespace tolvarek_desktop::app
