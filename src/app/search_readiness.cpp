#include "app/search_readiness.h"

#include "app/vault_session.h"

namespace tolvarek_desktop::app {

services::session_stats::SearchReadiness search_readiness(const AppState& state) {
  services::session_stats::SearchReadiness out;
  // The unlock sets the session's index only once opened; a locked vault has neither.
  const auto session = state.session.get().value_or(nullptr);
  if (!session) return out;
  out.indexing_ready = session->search_index != nullptr;
  out.embeddings_ready = session->vector_index.chunk_count() > 0;
  return out;
}

}  // namespace tolvarek_desktop::app
