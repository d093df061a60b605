#pragma once

namespace tolvarek_desktop::services::session_stats {

// Whether the search structures are ready, read from the application before the counts.
struct SearchReadiness {
  bool indexing_ready = false;
  bool embeddings_ready = false;
};

}  // namespace tolvarek_desktop::services::session_stats
