#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "database/database.h"
#include "domain/result.h"
#include "services/search/embedding_store.h"

namespace tolvarek_desktop::services {

struct VectorSearchHit {
  std::string chunk_id;
  std::string note_id;
  std::string patient_id;
  float distance = 0.0F;  // 1 - dot product
};

class VectorIndexError {
 public:
  enum class Kind { Embedding, Database, Index, Io };
  VectorIndexError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  // "embedding error: {}", "database error: {}", "index error: {}", "io error: {}"
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
};

// Graph settings (hnswlib): M 32 on the upper layers (64 on the bottom one), 100 candidates
// while building, a new seed per build. hnswlib keeps no pruned connections. A search keeps 400
// candidates, 8 per hit of the 50 asked: with 100, recall@50 on 384-d vectors without structure
// (the hardest case) is 0.71; with 400 it is 0.98, at a few hundred microseconds per search.
inline constexpr std::size_t kHnswM = 32;
inline constexpr std::size_t kHnswEfConstruction = 100;
inline constexpr std::size_t kHnswEf = 400;

// The in-memory nearest-neighbour index of note chunks, over inner-product distance. Built in
// one go from every stored embedding at unlock and on a full re-embedding; between those, each
// batch of the embedding worker brings the published graph in step with the stored embeddings
// (new points added, gone ones marked deleted) and a new graph is built only once marked points
// pass a quarter of the graph. Searches share the graph's lock; a change takes it alone for the
// time of its marks, growth and inserts (hnswlib's searches take no lock of their own, and a
// growth moves its lists), one change at a time; a full build runs aside and is swapped in.
// Labels are never reused: a new vector under a known id is a new point, the old one marked.
// Never saved; cleared at lock. A cheap handle: copies share the one graph.
class VectorIndex {
 public:
  struct Graph;

  VectorIndex();
  ~VectorIndex();
  VectorIndex(const VectorIndex&) = default;
  VectorIndex& operator=(const VectorIndex&) = default;

  // Loads every stored embedding, builds and publishes the graph, then records the build in
  // vector_index_meta. No embedding: the graph is dropped and 0 answered.
  domain::Result<std::size_t, VectorIndexError> build_from_db(const db::Database& db);
  // Brings the published graph in step with the stored embeddings: chunks stored since it was
  // built, and those in `restored` (a new vector under an id the graph already holds), are added;
  // chunks gone from the store, or restored, are marked deleted; a chunk moved to another note or
  // patient keeps its point. Builds anew instead (`build_from_db`) when no graph is published,
  // when marked points would pass a quarter of the graph, or when a vector is longer than the
  // graph's. Records the change in vector_index_meta; answers the number of live points.
  domain::Result<std::size_t, VectorIndexError> update_from_db(const db::Database& db,
                                                               const std::vector<std::string>& restored);
  // Builds and publishes a graph of `chunks` (no database work); answers the number of points.
  // A `clear` that happens while the graph is built wins: the graph is dropped, not published,
  // so a build started before a lock never shows data after it.
  std::size_t build_from(std::vector<EmbeddedChunk> chunks);
  // The same change as `update_from_db`, from the whole list of stored chunks (no database work):
  // `chunks` holds every live chunk, with its vector wherever the graph needs it (new or restored
  // ids; the others may leave it empty). No published graph: builds one. Answers the live points.
  std::size_t update_from(std::vector<EmbeddedChunk> chunks, const std::vector<std::string>& restored);
  // At most min(k, 100) hits, nearest first; nothing when no graph is published.
  std::vector<VectorSearchHit> search(const std::vector<float>& query, std::size_t k) const;
  bool is_built() const;

  // Drops the graph.
  void clear();
  bool empty() const { return !is_built(); }
  // Live points of the published graph.
  std::size_t chunk_count() const;
  // Points of the published graph marked deleted and still in it.
  std::size_t marked_deleted_count() const;

  static domain::Result<std::monostate, VectorIndexError> set_rebuild_flags(const db::Database& db,
                                                                            bool rebuild_required,
                                                                            bool rebuild_in_progress);
  // "<db dir>/vector-index/meta.json": built_at, count, model_id.
  static domain::Result<std::monostate, VectorIndexError> write_meta_json(const std::string& db_path,
                                                                          std::size_t count);

 private:
  std::uint64_t generation() const;
  std::shared_ptr<Graph> published() const;
  std::size_t build_from(std::vector<EmbeddedChunk> chunks, std::uint64_t generation);
  // What `update_from_db` decided: the live points, or that a full build is due.
  struct Applied {
    bool rebuild = false;
    std::size_t count = 0;
  };
  Applied apply_changes(const std::shared_ptr<Graph>& graph, std::vector<EmbeddedChunk> chunks,
                        const std::vector<std::string>& restored, const db::Database* db);

  struct Core {
    std::shared_mutex mutex;
    std::shared_ptr<Graph> graph;
    std::uint64_t generation = 0;  // advanced by every clear
  };
  std::shared_ptr<Core> core_;
};

}  // namespace tolvarek_desktop::services
