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
  // One lease for the whole search: the session it names holds the structures searched.
  auto leased = lease_unlocked_vault(state);
  if (!leased) return leased.error();
  const db::Database& db = leased.value().db;
  const VaultSession& session = *leased.value().session;
  auto lexical = services::search_global_lexical(db, trimmed, session.search_index);
  if (!lexical) return lexical.error();
  result = std::move(lexical).value();

  std::shared_ptr<services::EmbeddingProvider> provider = session.embedding_provider;
  if (!provider && session.workers.embedding) provider = session.workers.embedding->provider();
  if (!provider || !session.vector_index.is_built()) return result;

  // The semantic step never fails the search: its failures leave the lexical result as it came.
  auto vector = query_vector(provider, query);
  if (!vector) return result;
  auto hits = session.vector_index.search(*vector, services::kSemanticHitLimit);
  auto semantic = services::semantic_search_notes(db, hits);
  if (!semantic) return result;
  services::merge_semantic_hits(result.notes, std::move(semantic).value());
  return result;
}

}  // namespace tolvarek_desktop::app
