#include "services/search/vector_index.h"

#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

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
}  // namespace

struct VectorIndex::Graph {
  std::size_t dim = 0;
  std::unique_ptr<hnswlib::InnerProductSpace> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> hnsw;
  std::vector<EmbeddedChunk> meta;  // embeddings moved out, ids kept
};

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

std::size_t VectorIndex::build_from(std::vector<EmbeddedChunk> chunks) {
  return build_from(std::move(chunks), generation());
}

std::size_t VectorIndex::build_from(std::vector<EmbeddedChunk> chunks, std::uint64_t generation) {
  if (chunks.empty()) {
    clear();
    return 0;
  }
  auto graph = std::make_shared<Graph>();
  // Vectors of different lengths are zero-padded: the dot product over the common length.
  for (const auto& c : chunks) graph->dim = std::max(graph->dim, c.embedding.size());
  if (graph->dim == 0) graph->dim = 1;
  std::vector<float> points(chunks.size() * graph->dim, 0.0F);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::copy(chunks[i].embedding.begin(), chunks[i].embedding.end(),
              points.begin() + static_cast<std::ptrdiff_t>(i * graph->dim));
    chunks[i].embedding = {};
  }
  graph->space = std::make_unique<hnswlib::InnerProductSpace>(graph->dim);
  const auto seed = static_cast<std::size_t>(std::random_device{}());
  graph->hnsw = std::make_unique<hnswlib::HierarchicalNSW<float>>(graph->space.get(), chunks.size(), kHnswM,
                                                                  kHnswEfConstruction, seed);
  graph->hnsw->setEf(kHnswEf);

  // hnswlib's insertion is thread-safe; the first point goes alone so the others find an entry.
  graph->hnsw->addPoint(points.data(), 0);
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::atomic<std::size_t> next{1};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < chunks.size(); i = next++) {
        graph->hnsw->addPoint(points.data() + i * graph->dim, i);
      }
    });
  }
  for (auto& th : pool) th.join();
  graph->meta = std::move(chunks);
  const std::size_t count = graph->meta.size();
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
  return count;
}

std::vector<VectorSearchHit> VectorIndex::search(const std::vector<float>& query, std::size_t k) const {
  std::shared_ptr<const Graph> graph;
  {
    std::shared_lock lock(core_->mutex);
    graph = core_->graph;
  }
  std::vector<VectorSearchHit> hits;
  if (!graph || k == 0) return hits;
  std::vector<float> q(graph->dim, 0.0F);
  std::copy_n(query.begin(), std::min(query.size(), graph->dim), q.begin());
  const std::size_t want = std::min({k, kHnswEf, graph->meta.size()});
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

bool VectorIndex::is_built() const {
  std::shared_lock lock(core_->mutex);
  return core_->graph != nullptr;
}

void VectorIndex::clear() {
  std::shared_ptr<const Graph> old;
  std::unique_lock lock(core_->mutex);
  old = std::move(core_->graph);
  core_->graph.reset();
  ++core_->generation;
}

std::size_t VectorIndex::chunk_count() const {
  std::shared_lock lock(core_->mutex);
  return core_->graph ? core_->graph->meta.size() : 0;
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
