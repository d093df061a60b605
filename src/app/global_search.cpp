#include "app/global_search.h"

#include <optional>
#include <vector>

#include "app/vault_session.h"
#include "domain/text.h"
#include "runtime/thread_pool.h"
#include "services/search/entry.h"

namespace tolvarek_desktop::app {

namespace {

// The query's vector, or nothing when the model fails (logged as an internal error).
std::optional<std::vector<float>> query_vector(const std::shared_ptr<services::EmbeddingProvider>& provider,
                                               const std::string& query) {
  try {
    auto vector = runtime::run_blocking([provider, query] { return provider->embed_query(query); });
    if (vector) return std::move(vector).value();
    (void)services::ServiceError::internal_op("embed_query", vector.error().display());
  } catch (const std::exception& e) {
    (void)services::ServiceError::internal_op("embed_query", e);
  }
  return std::nullopt;
}

}  // namespace

services::Checked<tolvarek_types::SearchGlobalResult> search_global(AppState& state, const std::string& query) {
  const std::string trimmed = domain::text::trim(query);
  tolvarek_types::SearchGlobalResult result;
  // A text too short to search finds nothing, by meaning either (a lone letter or white space
  // still has a vector).
  if (domain::text::char_count(trimmed) < 2) return result;
  {
    auto db = require_unlocked_database(state);
    if (!db) return db.error();
    std::shared_ptr<services::SearchIndex> index = state.search_index.get().value_or(nullptr);
    auto lexical = services::search_global_lexical(db.value(), trimmed, std::move(index));
    if (!lexical) return lexical.error();
    result = std::move(lexical).value();
  }

  std::shared_ptr<services::EmbeddingProvider> provider = state.embedding_provider.get().value_or(nullptr);
  if (!provider) {
    if (auto embedding = session_workers(state).embedding) provider = embedding->provider();
  }
  if (!provider || !state.vector_index.is_built()) return result;

  // The semantic step never fails the search: its failures leave the lexical result as it came.
  auto vector = query_vector(provider, query);
  if (!vector) return result;
  auto hits = state.vector_index.search(*vector, services::kSemanticHitLimit);
  auto db = require_unlocked_database(state);
  if (!db) return result;
  auto semantic = services::semantic_search_notes(db.value(), hits);
  if (!semantic) return result;
  services::merge_semantic_hits(result.notes, std::move(semantic).value());
  return result;
}

}  // namespace tolvarek_desktop::app
