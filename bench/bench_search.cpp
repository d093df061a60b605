// The search machinery at practice scale: 10,000 notes of French text cut into 50,000 chunks.
// Each measure has its floor in the same run: raw FTS5 inserts and queries on an encrypted file,
// hnswlib alone, brute-force neighbours. Figures are ratios (see the counters).
#include <benchmark/benchmark.h>

// hnswlib's header defines functions that are not inline, and the library (vector_index.cpp)
// includes it too: the floor's copy lives in a namespace of its own, its system headers first.
#include <assert.h>
#include <cpuid.h>
#include <immintrin.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <deque>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>
namespace floor_copy {
#include <hnswlib/hnswlib.h>
}  // namespace floor_copy

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "crypto/secure_buffer.h"
#include "database/database.h"
#include "database/word_tokenizer.h"
#include "services/search/global_search.h"
#include "services/search/search_index.h"
#include "services/search/search_query.h"
#include "services/search/search_worker.h"
#include "services/search/vector_index.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// The fixture stores the chunks of a note next to each other, and BM_RawFts5Insert relies on that
// when it walks them in steps of `kChunksPerNote`.
constexpr int kNotes = 10'000;
constexpr int kChunksPerNote = 5;

// With 21 words and 120 draws per chunk, a given word is missing from a chunk with probability
// (20/21)^120, about 0.3 %. A query for one of these words therefore matches nearly all 50,000
// chunks, which makes ranking the main cost.
const char* const kWords[] = {"angoisse", "sommeil", "travail", "famille", "deuil",     "colère",   "enfance",
                              "rêve",     "mère",    "père",    "séance",  "fatigue",   "estime",   "couple",
                              "anxiété",  "phobie",  "thème",   "conflit", "isolement", "souvenir", "corps"};

// Takes the generator by reference so that successive chunks continue one random sequence and
// differ from each other.
std::string chunk_text(std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  for (int w = 0; w < 120; ++w) {
    text += kWords[pick(rng)];
    // Closes a sentence after each twelfth word (w = 11, 23, ...), so a chunk has ten sentences.
    text += w % 12 == 11 ? ". " : " ";
  }
  return text;
}

// Holds the seeded vault together with the same chunks in memory. The raw-insert floor can thus
// write the rows without reading the vault, and the vector index can reuse their ids.
struct Fixture {
  fs::path dir;
  std::optional<db::Database> db;
  std::vector<services::IndexedChunk> chunks;

  Fixture() {
    dir = fs::temp_directory_path() / ("bench-search-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    db::RawKey key{};
    key.fill(0x42);
    db.emplace(db::Database::open((dir / "vault.db3").string(), key));
    db->run_migrations();
    auto c = db->connection();
    // One transaction spans the whole seeding, up to the COMMIT after the loop; separate commits
    // for some 80,000 inserts would take far longer.
    c->exec("BEGIN;");
    // A fixed seed gives the same corpus on each run with the same standard library, so figures
    // can be compared between runs.
    std::mt19937 rng(7);
    for (int n = 0; n < kNotes; ++n) {
      c->exec("INSERT INTO patient (legacy_id, first_name, last_name, created_at, updated_at) VALUES ('p" +
              std::to_string(n) + "', 'Prénom', 'Nom" + std::to_string(n) + "', 'c', 'u')");
      // Each row id is read straight after its insert, because the next insert on this connection
      // replaces it and the rows below refer to it.
      const auto patient = c->last_insert_rowid();
      c->exec(
          "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
          "payment_status, billing_status, currency, created_at, updated_at) VALUES ('s" +
          std::to_string(n) + "', " + std::to_string(patient) +
          ", '2025-01-01T10h00', 50, 'in_person', 'follow_up', 'completed', 'unpaid', 'pending', 'EUR', 'c', 'u')");
      const auto session = c->last_insert_rowid();
      c->exec(
          "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
          "created_at, updated_at) VALUES ('n" +
          std::to_string(n) + "', " + std::to_string(session) + ", " + std::to_string(patient) +
          ", 0, 'x', 'h', 'c', 'u')");
      const auto note = c->last_insert_rowid();
      auto ins = c->prepare(
          "INSERT INTO note_chunk (legacy_id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'c', 'u')");
      for (int k = 0; k < kChunksPerNote; ++k) {
        // The leading 0 is a provisional chunk id; the real one is known only after the insert
        // below.
        services::IndexedChunk chunk{0, note, patient, "Prénom", "Nom" + std::to_string(n), 0, k, chunk_text(rng)};
        // A word of ten chunks in all, for the latency queries.
        if (k == 0 && n % 1000 == 0) chunk.body += " hypnothérapie";
        ins.reset();
        ins.bind(1, "c" + std::to_string(n) + "-" + std::to_string(k))
            .bind(2, note)
            .bind(3, patient)
            .bind(4, std::int64_t{k});
        // Bound after the rare word has been appended, so the vault and the copy in memory hold
        // the same text.
        ins.bind(5, chunk.body);
        ins.step();
        // BM_RawFts5Insert uses this id as its rowid, and search_vectors() uses it to tie a vector
        // to its chunk.
        chunk.chunk_id = c->last_insert_rowid();
        chunks.push_back(std::move(chunk));
      }
    }
    c->exec("COMMIT;");
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Shared by the benchmarks that need the vault. They call it before their timed loop, so the
// seeding is not measured. The "search-index" directory inside it is shared as well: an index
// filled by one benchmark is found by the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// BM_FullTextLatency opens the index file directly with a RawKey filled with the same byte; the
// two have to change together.
crypto::SecureBuffer index_key() {
  crypto::SecureBuffer key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = 0x24;
  return key;
}

// Floor: the same FTS5 table filled by plain INSERTs, one transaction per note.
void BM_RawFts5Insert(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const fs::path file = f.dir / "raw.db3";
    // Each iteration has to fill an empty table; rows left over would collide on rowid.
    fs::remove(file);
    db::RawKey key{};
    key.fill(0x24);
    auto conn = db::open_encrypted_connection(file.string(), key);
    // FTS5 tokenizers are registered per connection, and the CREATE below names this one, so the
    // registration has to come first.
    db::register_word_tokenizer(*conn);
    conn->exec("PRAGMA synchronous = NORMAL;");
    // UNINDEXED columns are stored but cannot be matched. The two names, the snippet and the body
    // are tokenised, so the insert pays for indexing the start of each text twice.
    conn->exec(
        "CREATE VIRTUAL TABLE d USING fts5(doc_type UNINDEXED, entity_id UNINDEXED, note_id UNINDEXED, patient_id "
        "UNINDEXED, patient_first_name, patient_last_name, patient_name_sort UNINDEXED, session_date UNINDEXED, "
        "chunk_index UNINDEXED, snippet, body, tokenize = 'tolvarek_words')");
    // One pass per note, hence 10,000 transactions of five rows. The inner loop has no bounds
    // check of its own: the chunk count has to be a multiple of `kChunksPerNote`.
    for (std::size_t i = 0; i < f.chunks.size(); i += kChunksPerNote) {
      conn->exec("BEGIN;");
      for (std::size_t k = i; k < i + kChunksPerNote; ++k) {
        const auto& c = f.chunks[k];
        auto st = conn->prepare(
            "INSERT INTO d (rowid, doc_type, entity_id, note_id, patient_id, patient_first_name, "
            "patient_last_name, patient_name_sort, session_date, chunk_index, snippet, body) "
            "VALUES (?1, 'note_chunk', ?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9)");
        // Parameter 1 is used twice in the statement, as the rowid and as entity_id.
        st.bind(1, c.chunk_id).bind(2, c.note_id).bind(3, c.patient_id).bind(4, c.patient_first_name);
        st.bind(5, c.patient_last_name)
            .bind(6, c.patient_last_name + " " + c.patient_first_name)
            .bind(7, c.chunk_index);
        st.bind(8, services::first_chars(c.body, 200)).bind(9, c.body);
        st.step();
      }
      conn->exec("COMMIT;");
    }
  }
  // This counter flag multiplies the value by the iterations and divides by the elapsed time:
  // 50,000 chunks in 10 s show as 5,000 per second.
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(f.chunks.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// RebuildAll through the worker's batch: read from the vault, write the index.
void BM_RebuildAll(benchmark::State& state) {
  auto& f = fixture();
  // Opened outside the timed loop, so only the batch is measured. The filled index stays on disk
  // for the search benchmarks that follow.
  auto index = services::SearchIndex::open_in(f.dir / "search-index", index_key()).value();
  for (auto _ : state) {
    // `process_batch` returns a value only on failure, and that value is the error text.
    if (auto failed = services::process_batch(*f.db, *index, {services::RebuildAll{}}))
      state.SkipWithError(failed->c_str());
  }
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(f.chunks.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Produces `n` unit vectors with ids "1" to "n". Normalised Gaussian components point evenly in
// all directions, and at length 1 the inner product equals the cosine. In 384 dimensions such
// vectors are nearly orthogonal, so the nearest neighbours barely stand out, which is a demanding
// case for an approximate index.
std::vector<services::EmbeddedChunk> random_vectors(std::size_t n, std::size_t dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g;
  std::vector<services::EmbeddedChunk> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = std::to_string(i + 1);
    out[i].embedding.resize(dim);
    float norm = 0;
    for (auto& v : out[i].embedding) {
      v = g(rng);
      norm += v * v;
    }
    // `norm` holds the sum of squares until here, hence the square root.
    for (auto& v : out[i].embedding) v /= std::sqrt(norm);
  }
  return out;
}

// Built once and kept for the process. The ids from random_vectors() are replaced by the chunk ids
// of the vault, so that semantic_search_notes() can look the hits up there.
services::VectorIndex& search_vectors() {
  static services::VectorIndex index = [] {
    services::VectorIndex v;
    auto chunks = random_vectors(fixture().chunks.size(), 384, 3);
    for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].id = std::to_string(fixture().chunks[i].chunk_id);
    // Moved rather than copied: 50,000 vectors of 384 floats are about 77 MB.
    v.build_from(std::move(chunks));
    return v;
  }();
  return index;
}

// Floor: the raw FTS5 top-50 query for two words plus one vector search.
void BM_RawQueryPlusVector(benchmark::State& state) {
  auto& f = fixture();
  auto index = services::SearchIndex::open_in(f.dir / "search-index", index_key()).value();
  // Fills the index when a command-line filter has left out BM_RebuildAll; otherwise the rows from
  // that run are used. Either way this happens before the timed loop.
  if (index->document_count() == 0) (void)services::process_batch(*f.db, *index, {services::RebuildAll{}});
  auto& vectors = search_vectors();
  // BM_SearchGlobal uses the same seed, the same two words and the same limit of 50, so the
  // difference between the two times is the work the command adds.
  const auto query = random_vectors(1, 384, 99)[0].embedding;
  for (auto _ : state) {
    // The column filter leaves out the snippet, which the raw table of BM_RawFts5Insert also
    // indexes and which repeats the start of the body.
    auto hits = index->search_expression(
        "({patient_first_name patient_last_name body} : \"angoisse\" OR "
        "{patient_first_name patient_last_name body} : \"sommeil\")",
        50);
    benchmark::DoNotOptimize(hits);
    benchmark::DoNotOptimize(vectors.search(query, 50));
  }
}

// The command's path: patients, lexical hits with their liveness check, vector hits resolved
// against the vault, the merge (the query embedding itself is measured apart).
void BM_SearchGlobal(benchmark::State& state) {
  auto& f = fixture();
  auto index = services::SearchIndex::open_in(f.dir / "search-index", index_key()).value();
  if (index->document_count() == 0) (void)services::process_batch(*f.db, *index, {services::RebuildAll{}});
  auto& vectors = search_vectors();
  const auto query = random_vectors(1, 384, 99)[0].embedding;
  for (auto _ : state) {
    auto lexical = services::search_global_lexical(*f.db, "angoisse sommeil", index);
    auto semantic = services::semantic_search_notes(*f.db, vectors.search(query, 50));
    // A copy, because the merge changes the list in place.
    auto notes = lexical.value().notes;
    services::merge_semantic_hits(notes, semantic.value());
    benchmark::DoNotOptimize(notes);
  }
}

// Nearest-rank percentile; `v` is taken by value because it gets sorted. With 120 samples, p =
// 0.95 gives ceil(114) - 1 = 113, the 114th smallest value. `v` must not be empty: `size() - 1`
// would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Full-text latency over varied queries (one word, two words, a phrase, an exclusion, a rare word,
// a patient's name): the command's lexical path (patients, index hits, their liveness and dates)
// against its floor, the raw FTS5 top-50 query of the same MATCH expression on a connection of
// its own to the same file. Floor and subject alternate query by query; p50/p95 in ms.
void BM_FullTextLatency(benchmark::State& state) {
  auto& f = fixture();
  auto index = services::SearchIndex::open_in(f.dir / "search-index", index_key()).value();
  if (index->document_count() == 0) (void)services::process_batch(*f.db, *index, {services::RebuildAll{}});
  db::RawKey key{};
  key.fill(0x24);
  auto raw = db::open_encrypted_connection((f.dir / "search-index" / "index.db3").string(), key);
  // The registration made for `index` does not reach this second connection, and MATCH on the
  // table needs the tokenizer.
  db::register_word_tokenizer(*raw);
  // The set mixes very different hit counts: "angoisse" matches almost all chunks, "hypnothérapie"
  // ten, and "Nom4242" the five chunks of one patient.
  const std::vector<std::string> queries = {"angoisse",      "angoisse sommeil", "\"mère fatigue\"",
                                            "colère -deuil", "hypnothérapie",    "Nom4242"};
  std::vector<std::string> expressions;
  // Parsed ahead of the loop, so the floor's times exclude parsing, while the command's path
  // receives the raw text inside its timed section.
  for (const auto& q : queries) expressions.push_back(services::parse_search_query(q).value());
  std::vector<double> floor_ms, subject_ms;
  std::size_t raw_hits = 0, subject_hits = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      // Preparing the statement lies inside the timed section and counts towards the floor.
      auto st = raw->prepare(
          "SELECT rowid, note_id, patient_id, patient_first_name, patient_last_name, session_date, chunk_index, "
          "snippet, bm25(search_doc) FROM search_doc WHERE search_doc MATCH ?1 ORDER BY rank LIMIT 50");
      st.bind(1, expressions[i]);
      std::size_t n = 0;
      // SQLite computes rows as they are stepped, so the floor is complete only once all of them
      // have been fetched; reading column 7 makes it load the snippet too.
      while (st.step()) {
        benchmark::DoNotOptimize(st.column_text(7));
        ++n;
      }
      // Ends the floor's interval and starts the subject's; the bookkeeping for both waits until
      // after `t2`.
      const auto t1 = std::chrono::steady_clock::now();
      auto lexical = services::search_global_lexical(*f.db, queries[i], index);
      const auto t2 = std::chrono::steady_clock::now();
      if (!lexical) {
        state.SkipWithError(lexical.error().message().c_str());
        return;
      }
      raw_hits += n;
      subject_hits += lexical.value().notes.size();
      floor_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      subject_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
  }
  // Same documents found on both sides (every seeded chunk is live).
  if (raw_hits != subject_hits) state.SkipWithError("the command's path found other hits than the raw query");
  state.counters["raw_p50_ms"] = percentile(floor_ms, 0.5);
  state.counters["raw_p95_ms"] = percentile(floor_ms, 0.95);
  state.counters["p50_ms"] = percentile(subject_ms, 0.5);
  state.counters["p95_ms"] = percentile(subject_ms, 0.95);
  state.counters["ratio_p50"] = percentile(subject_ms, 0.5) / percentile(floor_ms, 0.5);
  state.counters["ratio_p95"] = percentile(subject_ms, 0.95) / percentile(floor_ms, 0.95);
}

// Floor: hnswlib alone with the same settings and threads.
void BM_HnswAlone(benchmark::State& state) {
  const auto chunks = random_vectors(static_cast<std::size_t>(state.range(0)), 384, 5);
  // Half the hardware threads, between 1 and 4: 8 give 4, 2 give 1, and an unknown count, reported
  // as 0, also gives 1.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  for (auto _ : state) {
    floor_copy::hnswlib::InnerProductSpace space(384);
    // After the capacity come M = 32 links per point, a construction candidate list of 100 and the
    // level generator's seed. The graph cannot grow beyond the capacity given here.
    floor_copy::hnswlib::HierarchicalNSW<float> graph(&space, chunks.size(), 32, 100, 1);
    // Inserted alone, so that the threads find an entry point in the graph; `next` therefore
    // starts at 1.
    graph.addPoint(chunks[0].embedding.data(), 0);
    std::atomic<std::size_t> next{1};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        // The atomic counter hands each index to exactly one thread, so no point is added twice
        // and faster threads simply take more. A thread ends on its first index past the end.
        for (std::size_t i = next++; i < chunks.size(); i = next++) graph.addPoint(chunks[i].embedding.data(), i);
      });
    }
    for (auto& th : pool) th.join();
    // The graph's memory: vectors and bottom-layer links per point, plus the upper layers' links.
    std::size_t upper = 0;
    for (int level : graph.element_levels_) upper += static_cast<std::size_t>(level);
    // With M = 32 a point takes 260 bytes of bottom-layer links, 1,536 of vector and 8 of label,
    // 1,804 in all; 10,000 points come to 18.04 MB before the upper layers.
    state.counters["graph_MB"] = static_cast<double>(graph.cur_element_count * graph.size_data_per_element_ +
                                                     upper * graph.size_links_per_element_) /
                                 1e6;
  }
}

// One search for the 50 nearest of 50,000 points, with the index's own settings.
void BM_HnswSearch(benchmark::State& state) {
  auto& vectors = search_vectors();
  const auto queries = random_vectors(64, 384, 21);
  std::size_t i = 0;
  // Cycles through 64 different queries, so that the time is not that of one path through the
  // graph already in the processor cache.
  for (auto _ : state) benchmark::DoNotOptimize(vectors.search(queries[i++ % queries.size()].embedding, 50));
}

// Uses the same seed and sizes as BM_HnswAlone, so both build over identical vectors and their
// times can be set against each other.
void BM_VectorIndexBuild(benchmark::State& state) {
  const auto chunks = random_vectors(static_cast<std::size_t>(state.range(0)), 384, 5);
  for (auto _ : state) {
    services::VectorIndex index;
    benchmark::DoNotOptimize(index.build_from(chunks));
  }
}

// recall@50 against brute force, over 50 queries on 10,000 points.
void BM_HnswRecall(benchmark::State& state) {
  const auto chunks = random_vectors(10'000, 384, 11);
  const auto queries = random_vectors(50, 384, 12);
  services::VectorIndex index;
  index.build_from(chunks);
  double recall = 0;
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& q : queries) {
      std::vector<std::pair<float, std::size_t>> exact;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        float dot = 0;
        for (std::size_t d = 0; d < 384; ++d) dot += q.embedding[d] * chunks[i].embedding[d];
        // The same distance as in an inner-product space: 0 for identical unit vectors, larger for
        // less similar ones.
        exact.emplace_back(1.0F - dot, i);
      }
      // Only the first 50 entries need sorting. Pairs compare by distance and then by position, so
      // ties are settled the same way each time.
      std::partial_sort(exact.begin(), exact.begin() + 50, exact.end());
      std::set<std::string> truth;
      for (int k = 0; k < 50; ++k) truth.insert(chunks[exact[k].second].id);
      // `count` on a set is 0 or 1, so each returned hit adds one when brute force found it too.
      for (const auto& hit : index.search(q.embedding, 50)) found += truth.count(hit.chunk_id);
    }
    // 50 queries with 50 true neighbours each: 2,400 found of 2,500 gives 0.96.
    recall = static_cast<double>(found) / (50.0 * 50.0);
  }
  state.counters["recall_at_50"] = recall;
}

}  // namespace

// Filling an index takes long enough for a single iteration to be a usable measurement.
BENCHMARK(BM_RawFts5Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RebuildAll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawQueryPlusVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchGlobal)->Unit(benchmark::kMillisecond);
// 20 iterations of six queries give the 120 samples per side from which the percentiles are taken.
BENCHMARK(BM_FullTextLatency)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HnswAlone)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VectorIndexBuild)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HnswSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HnswRecall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
