#include "app/search_readiness.h"

namespace tolvarek_desktop::app {

services::session_stats::SearchReadiness search_readiness(const AppState& state) {
  services::session_stats::SearchReadiness out;
  const auto index = state.search_index.get();
  out.indexing_ready = index.has_value() && *index != nullptr;
  out.embeddings_ready = state.vector_index.chunk_count() > 0;
  return out;
}

}  // namespace tolvarek_desktop::app
