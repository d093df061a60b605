#include "services/search/vector_index.h"

// hnswlib 0.6.2's hand-written SSE path prefetches, while it links a new point, the entry that
// follows the last one of each link list it walks; a full list on a point's top level ends its
// allocation, so that read lands past it (AddressSanitizer reports it once a graph holds a few
// thousand points, a whole build as well as an insertion). Without that path the library reads
// only inside its lists; the distance keeps its vector instructions through `DotSpace` below.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "domain/rfc3339.h"
#include "logging/log.h"
#include "runtime/file_io.h"
#include "runtime/private_dir.h"

namespace tolvarek_desktop::services {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "vector_index";

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

float dot(const float* a, const float* b, std::size_t n) {
  std::size_t i = 0;
  float sum = 0.0F;
#if defined(__SSE__)
  __m128 even = _mm_setzero_ps();
  __m128 odd = _mm_setzero_ps();
  for (; i + 8 <= n; i += 8) {
    even = _mm_add_ps(even, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    odd = _mm_add_ps(odd, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_add_ps(even, odd));
  sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float inner_product_distance(const void* a, const void* b, const void* dim) {
  return 1.0F - dot(static_cast<const float*>(a), static_cast<const float*>(b), *static_cast<const std::size_t*>(dim));
}

// Inner-product distance (1 - dot product) over `dim` floats, as hnswlib's own space measures it.
class DotSpace : public hnswlib::SpaceInterface<float> {
 public:
  explicit DotSpace(std::size_t dim) : dim_(dim) {}
  std::size_t get_data_size() override { return dim_ * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override { return inner_product_distance; }
  void* get_dist_func_param() override { return &dim_; }

 private:
  std::size_t dim_;
};

}  // namespace

// The graph's ids of a point (its vector lives in hnswlib alone).
struct ChunkMeta {
  std::string id;
  std::string note_id;
  std::string patient_id;
};

struct VectorIndex::Graph {
  // Shared by searches; held alone by a change for the time of its marks and inserts. A change
  // holds `gate` too, which a search passes before taking its share: once a change waits, new
  // searches wait behind it instead of keeping it out for as long as searches overlap.
  mutable std::mutex gate;
  mutable std::shared_mutex mutex;
  // Held by a change from its first read to its last write: it reads under the shared lock and
  // writes under the lone one, and no other change may come in between.
  std::mutex change;
  std::size_t dim = 0;
  std::unique_ptr<DotSpace> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> hnsw;
  std::vector<ChunkMeta> meta;                            // by hnswlib label, marked points included
  std::unordered_map<std::string, std::size_t> label_of;  // live chunk id -> label
  std::size_t marked = 0;                                 // points marked deleted
};

namespace {

std::shared_lock<std::shared_mutex> read_lock(const VectorIndex::Graph& graph) {
  std::lock_guard gate(graph.gate);
  return std::shared_lock(graph.mutex);
}

// Room for a few saves before the first resize.
std::size_t initial_capacity(std::size_t points) { return points + points / 16 + 32; }

// Inserts `count` points, `dim` floats each, under labels first_label.. ; hnswlib's insertion is
// thread-safe, so a large change is spread over a few threads. The graph must already hold a
// point (an entry) or `count` must start with it alone. No search may run on the graph meanwhile:
// its searches take no lock of the library's.
void insert_points(hnswlib::HierarchicalNSW<float>& hnsw, const float* points, std::size_t dim, std::size_t count,
                   std::size_t first_label) {
  constexpr std::size_t kAlone = 64;  // below this the threads cost more than they save
  const std::size_t threads =
      count < kAlone ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  if (threads == 1) {
    for (std::size_t i = 0; i < count; ++i) hnsw.addPoint(points + i * dim, first_label + i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) hnsw.addPoint(points + i * dim, first_label + i);
    });
  }
  for (auto& th : pool) th.join();
}

// Vectors of different lengths are zero-padded to `dim`: the dot product over the common length.
std::vector<float> padded(const std::vector<EmbeddedChunk>& chunks, const std::vector<std::size_t>& which,
                          std::size_t dim) {
  std::vector<float> points(which.size() * dim, 0.0F);
  for (std::size_t i = 0; i < which.size(); ++i) {
    const auto& e = chunks[which[i]].embedding;
    std::copy(e.begin(), e.end(), points.begin() + static_cast<std::ptrdiff_t>(i * dim));
  }
  return points;
}

domain::Result<std::monostate, VectorIndexError> record_build(const db::Database& db) {
  try {
    auto conn = db.connection();
    conn->exec(
        "UPDATE vector_index_meta SET schema_version = 1, rebuild_required = 0, rebuild_in_progress = 0, "
        "last_indexed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 1");
  } catch (const db::DatabaseError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.display());
  } catch (const db::SqlError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.what());
  }
  return std::monostate{};
}

}  // namespace

std::string VectorIndexError::display() const {
  switch (kind_) {
    case Kind::Embedding: return "embedding error: " + message_;
    case Kind::Database: return "database error: " + message_;
    case Kind::Index: return "index error: " + message_;
    case Kind::Io: return "io error: " + message_;
  }
  return message_;
}

VectorIndex::VectorIndex() : core_(std::make_shared<Core>()) {}
VectorIndex::~VectorIndex() = default;

std::uint64_t VectorIndex::generation() const {
  std::shared_lock lock(core_->mutex);
  return core_->generation;
}

std::shared_ptr<VectorIndex::Graph> VectorIndex::published() const {
  std::shared_lock lock(core_->mutex);
  return core_->graph;
}

std::size_t VectorIndex::build_from(std::vector<EmbeddedChunk> chunks) {
  return build_from(std::move(chunks), generation());
}

std::size_t VectorIndex::build_from(std::vector<EmbeddedChunk> chunks, std::uint64_t generation) {
  if (chunks.empty()) {
    clear();
    return 0;
  }
  auto graph = std::make_shared<Graph>();
  for (const auto& c : chunks) graph->dim = std::max(graph->dim, c.embedding.size());
  if (graph->dim == 0) graph->dim = 1;
  std::vector<std::size_t> all(chunks.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<float> points = padded(chunks, all, graph->dim);
  graph->space = std::make_unique<DotSpace>(graph->dim);
  const auto seed = static_cast<std::size_t>(std::random_device{}());
  graph->hnsw = std::make_unique<hnswlib::HierarchicalNSW<float>>(graph->space.get(), initial_capacity(chunks.size()),
                                                                  kHnswM, kHnswEfConstruction, seed);
  graph->hnsw->setEf(kHnswEf);

  // The first point goes alone so the others find an entry.
  graph->hnsw->addPoint(points.data(), 0);
  insert_points(*graph->hnsw, points.data() + graph->dim, graph->dim, chunks.size() - 1, 1);
  graph->meta.reserve(chunks.size());
  graph->label_of.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    graph->label_of[chunks[i].id] = i;
    graph->meta.push_back({std::move(chunks[i].id), std::move(chunks[i].note_id), std::move(chunks[i].patient_id)});
  }
  // An id stored twice keeps its last point; the other is marked so a search never answers it.
  for (std::size_t i = 0; i < graph->meta.size(); ++i) {
    if (graph->label_of.at(graph->meta[i].id) != i) {
      graph->hnsw->markDelete(i);
      ++graph->marked;
    }
  }
  const std::size_t count = graph->label_of.size();
  std::unique_lock lock(core_->mutex);
  if (core_->generation != generation) return 0;
  core_->graph = std::move(graph);
  return count;
}

domain::Result<std::size_t, VectorIndexError> VectorIndex::build_from_db(const db::Database& db) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t started_generation = generation();
  TLOG_INFO(kTarget, "loading embedded chunks from database");
  auto loaded = all_embedded_chunks(db);
  if (!loaded) return VectorIndexError(VectorIndexError::Kind::Embedding, loaded.error().display());
  auto chunks = std::move(loaded).value();
  TLOG_INFO(kTarget, "loaded embedded chunks", {"count", static_cast<std::int64_t>(chunks.size())},
            {"elapsed_ms", ms_since(start)});
  if (chunks.empty()) {
    clear();
    TLOG_INFO(kTarget, "no embedded chunks, index cleared");
    return std::size_t{0};
  }
  const auto n = static_cast<std::int64_t>(chunks.size());
  TLOG_INFO(kTarget, "building HNSW index", {"count", n});
  const auto build_start = std::chrono::steady_clock::now();
  const std::size_t count = build_from(std::move(chunks), started_generation);
  TLOG_INFO(kTarget, "HNSW build complete", {"count", n}, {"build_ms", ms_since(build_start)},
            {"total_ms", ms_since(start)});
  if (count == 0) return count;  // cleared meanwhile (the vault was locked)
  if (auto recorded = record_build(db); !recorded) return recorded.error();
  return count;
}

namespace {

// The stored chunks with a vector, by ascending id, without their vectors. Read from the
// indexes of note_chunk alone (note, patient, pending), which hold the row ids beside their key:
// a scan of the table itself would read every row's text and vector, most of a second at 50,000
// chunks, where the indexes are a few hundred pages. One read transaction keeps the three in step.
domain::Result<std::vector<EmbeddedChunk>, VectorIndexError> stored_chunk_ids(const db::Database& db) {
  try {
    auto conn = db.connection();
    db::Transaction read(*conn, db::Transaction::Mode::Deferred);
    std::map<std::int64_t, EmbeddedChunk> by_id;
    {
      auto st = conn->prepare("SELECT id, CAST(note_id AS TEXT) AS note_id FROM note_chunk");
      const auto [id, note_id] = db::column_indexes(st, "id", "note_id");
      while (st.step()) by_id[st.column_int64(id)].note_id = st.column_text(note_id);
    }
    {
      auto st = conn->prepare("SELECT id, CAST(patient_id AS TEXT) AS patient_id FROM note_chunk");
      const auto [id, patient_id] = db::column_indexes(st, "id", "patient_id");
      while (st.step()) {
        if (auto it = by_id.find(st.column_int64(id)); it != by_id.end()) {
          it->second.patient_id = st.column_text(patient_id);
        }
      }
    }
    {
      auto st = conn->prepare("SELECT id FROM note_chunk WHERE embedding IS NULL");
      while (st.step()) by_id.erase(st.column_int64(0));
    }
    read.commit();
    std::vector<EmbeddedChunk> out;
    out.reserve(by_id.size());
    for (auto& [id, chunk] : by_id) {
      chunk.id = std::to_string(id);
      out.push_back(std::move(chunk));
    }
    return out;
  } catch (const db::DatabaseError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.display());
  } catch (const db::SqlError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.what());
  }
}

// Reads the vectors of chunks[which...]; a chunk whose vector went meanwhile is left out of `which`.
domain::Result<std::monostate, VectorIndexError> load_vectors(const db::Database& db,
                                                              std::vector<EmbeddedChunk>& chunks,
                                                              std::vector<std::size_t>& which) {
  try {
    auto conn = db.connection();
    auto st = conn->prepare("SELECT embedding FROM note_chunk WHERE id = CAST(?1 AS INTEGER)");
    std::vector<std::size_t> found;
    for (std::size_t i : which) {
      st.reset();
      st.bind(1, std::string_view(chunks[i].id));
      if (!st.step() || st.column_type(0) != db::Statement::ValueType::Blob) continue;
      chunks[i].embedding = embedding_from_blob(st.column_blob(0));
      found.push_back(i);
    }
    which = std::move(found);
  } catch (const db::DatabaseError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.display());
  } catch (const db::SqlError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.what());
  }
  return std::monostate{};
}

}  // namespace

VectorIndex::Applied VectorIndex::apply_changes(const std::shared_ptr<Graph>& graph, std::vector<EmbeddedChunk> chunks,
                                                const std::vector<std::string>& restored, const db::Database* db) {
  const std::lock_guard one_change(graph->change);
  const std::unordered_set<std::string> renewed(restored.begin(), restored.end());
  // What changes, read under the shared lock: `change` keeps other changes out, searches go on.
  std::vector<std::size_t> gone;                           // labels to mark
  std::vector<std::size_t> added;                          // indices into chunks
  std::vector<std::pair<std::size_t, std::size_t>> moved;  // label, chunk index
  std::size_t marked = 0;
  std::size_t points = 0;
  {
    const auto lock = read_lock(*graph);
    std::unordered_set<std::string_view> live;
    live.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& c = chunks[i];
      live.insert(c.id);
      const auto it = graph->label_of.find(c.id);
      if (it == graph->label_of.end()) {
        added.push_back(i);
      } else if (renewed.contains(c.id)) {
        gone.push_back(it->second);
        added.push_back(i);
      } else if (const auto& m = graph->meta[it->second]; m.note_id != c.note_id || m.patient_id != c.patient_id) {
        moved.emplace_back(it->second, i);
      }
    }
    for (const auto& [id, label] : graph->label_of) {
      if (!live.contains(id)) gone.push_back(label);
    }
    marked = graph->marked + gone.size();
    points = graph->meta.size() + added.size();
  }
  if (marked * 4 > points) {
    TLOG_INFO(kTarget, "marked points pass a quarter of the graph, rebuilding",
              {"marked", static_cast<std::int64_t>(marked)}, {"points", static_cast<std::int64_t>(points)});
    return {true, 0};
  }
  if (db != nullptr) {
    if (auto loaded = load_vectors(*db, chunks, added); !loaded) {
      TLOG_WARN(kTarget, "loading the changed vectors failed, rebuilding", {"error", loaded.error().display()});
      return {true, 0};
    }
  }
  for (std::size_t i : added) {
    if (chunks[i].embedding.size() > graph->dim) return {true, 0};  // a longer vector: the graph's length changes
  }
  if (gone.empty() && moved.empty() && added.empty()) return {false, chunks.size()};
  const auto points_added = padded(chunks, added, graph->dim);

  std::lock_guard gate(graph->gate);
  std::unique_lock lock(graph->mutex);
  try {
    for (std::size_t label : gone) {
      graph->hnsw->markDelete(label);
      ++graph->marked;
      const auto it = graph->label_of.find(graph->meta[label].id);
      if (it != graph->label_of.end() && it->second == label) graph->label_of.erase(it);
    }
    for (const auto& [label, i] : moved) {
      graph->meta[label].note_id = std::move(chunks[i].note_id);
      graph->meta[label].patient_id = std::move(chunks[i].patient_id);
    }
    if (!added.empty()) {
      const std::size_t first = graph->meta.size();
      const std::size_t needed = first + added.size();
      if (const std::size_t capacity = graph->hnsw->max_elements_; needed > capacity) {
        graph->hnsw->resizeIndex(std::max(needed, capacity + capacity / 4));
      }
      for (std::size_t i : added) {
        graph->label_of[chunks[i].id] = graph->meta.size();
        graph->meta.push_back({std::move(chunks[i].id), std::move(chunks[i].note_id), std::move(chunks[i].patient_id)});
      }
      insert_points(*graph->hnsw, points_added.data(), graph->dim, added.size(), first);
    }
  } catch (const std::exception& e) {
    // The graph may be half changed: it is replaced by a new build.
    TLOG_ERROR(kTarget, "HNSW update failed, rebuilding", {"error", std::string(e.what())});
    return {true, 0};
  }
  return {false, graph->label_of.size()};
}

std::size_t VectorIndex::update_from(std::vector<EmbeddedChunk> chunks, const std::vector<std::string>& restored) {
  const std::uint64_t started_generation = generation();
  const auto graph = published();
  if (!graph) return build_from(std::move(chunks), started_generation);
  auto copy = chunks;
  const Applied applied = apply_changes(graph, std::move(copy), restored, nullptr);
  if (applied.rebuild) return build_from(std::move(chunks), started_generation);
  return generation() == started_generation ? applied.count : 0;
}

domain::Result<std::size_t, VectorIndexError> VectorIndex::update_from_db(const db::Database& db,
                                                                          const std::vector<std::string>& restored) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t started_generation = generation();
  const auto graph = published();
  if (!graph) return build_from_db(db);
  auto stored = stored_chunk_ids(db);
  if (!stored) return stored.error();
  const Applied applied = apply_changes(graph, std::move(stored).value(), restored, &db);
  if (applied.rebuild) return build_from_db(db);
  if (generation() != started_generation) return std::size_t{0};  // cleared meanwhile (the vault was locked)
  TLOG_INFO(kTarget, "HNSW update complete", {"count", static_cast<std::int64_t>(applied.count)},
            {"marked", static_cast<std::int64_t>(marked_deleted_count())}, {"total_ms", ms_since(start)});
  if (auto recorded = record_build(db); !recorded) return recorded.error();
  return applied.count;
}

std::vector<VectorSearchHit> VectorIndex::search(const std::vector<float>& query, std::size_t k) const {
  const auto graph = published();
  std::vector<VectorSearchHit> hits;
  if (!graph || k == 0) return hits;
  std::vector<float> q(graph->dim, 0.0F);
  std::copy_n(query.begin(), std::min(query.size(), graph->dim), q.begin());
  const auto lock = read_lock(*graph);
  const std::size_t want = std::min({k, kHnswEf, graph->label_of.size()});
  if (want == 0) return hits;
  auto found = graph->hnsw->searchKnn(q.data(), want);
  hits.resize(found.size());
  for (std::size_t i = found.size(); i-- > 0;) {
    const auto& [distance, label] = found.top();
    const auto& m = graph->meta[label];
    hits[i] = {m.id, m.note_id, m.patient_id, distance};
    found.pop();
  }
  return hits;
}

bool VectorIndex::is_built() const { return published() != nullptr; }

void VectorIndex::clear() {
  std::shared_ptr<Graph> old;
  std::unique_lock lock(core_->mutex);
  old = std::move(core_->graph);
  core_->graph.reset();
  ++core_->generation;
}

std::size_t VectorIndex::chunk_count() const {
  const auto graph = published();
  if (!graph) return 0;
  const auto lock = read_lock(*graph);
  return graph->label_of.size();
}

std::size_t VectorIndex::marked_deleted_count() const {
  const auto graph = published();
  if (!graph) return 0;
  const auto lock = read_lock(*graph);
  return graph->marked;
}

domain::Result<std::monostate, VectorIndexError> VectorIndex::set_rebuild_flags(const db::Database& db,
                                                                                bool rebuild_required,
                                                                                bool rebuild_in_progress) {
  try {
    auto conn = db.connection();
    auto st = conn->prepare(
        "UPDATE vector_index_meta SET rebuild_required = ?1, rebuild_in_progress = ?2, schema_version = 1 WHERE id = "
        "1");
    st.bind(1, std::int64_t{rebuild_required ? 1 : 0}).bind(2, std::int64_t{rebuild_in_progress ? 1 : 0});
    st.step();
  } catch (const db::DatabaseError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.display());
  } catch (const db::SqlError& e) {
    return VectorIndexError(VectorIndexError::Kind::Database, e.what());
  }
  return std::monostate{};
}

domain::Result<std::monostate, VectorIndexError> VectorIndex::write_meta_json(const std::string& db_path,
                                                                              std::size_t count) {
  fs::path parent = fs::path(db_path).parent_path();
  if (parent.empty()) parent = ".";
  const fs::path dir = parent / "vector-index";
  TLOG_INFO(kTarget, "creating vector-index directory", {"dir", dir.string()});
  // The index describes the notes of the vault beside it: owner-only, as the vault's own files.
  try {
    runtime::create_private_directories(dir);
  } catch (const std::system_error& e) {
    return VectorIndexError(VectorIndexError::Kind::Io, e.code().message());
  }
  runtime::narrow_to_owner(dir);
  TLOG_INFO(kTarget, "vector-index directory created", {"dir", dir.string()});
  nlohmann::ordered_json meta;
  meta["built_at"] = domain::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), "+00:00");
  meta["count"] = count;
  meta["model_id"] = kEmbeddingModelId;
  const fs::path file = dir / "meta.json";
  const std::string text = meta.dump(2);
  try {
    runtime::write_atomic(file, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  } catch (const std::system_error& e) {
    return VectorIndexError(VectorIndexError::Kind::Io, "cannot write " + file.string() + ": " + e.code().message());
  }
  TLOG_INFO(kTarget, "meta.json written", {"path", file.string()}, {"count", static_cast<std::int64_t>(count)});
  return std::monostate{};
}

}  // namespace tolvarek_desktop::services
