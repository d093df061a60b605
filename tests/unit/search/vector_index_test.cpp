// The vector index changed in place between full builds: marks, inserts and resizes answer what a
// fresh build over the same chunks answers, the quarter of marked points brings a new build, and
// searches running during a change stay correct. Then the same through the embedding worker's
// batches over a real vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "search_fixture.h"
#include "services/search/embedding.h"
#include "services/search/embedding_store.h"
#include "services/search/embedding_worker.h"
#include "services/search/vector_index.h"

namespace tolvarek_test {
namespace {

namespace services = tolvarek_desktop::services;
using services::EmbeddedChunk;
using services::VectorIndex;

std::vector<float> unit_vector(std::mt19937& rng, std::size_t dim) {
  std::normal_distribution<float> normal(0.0F, 1.0F);
  std::vector<float> v(dim);
  float sum = 0;
  for (auto& x : v) {
    x = normal(rng);
    sum += x * x;
  }
  for (auto& x : v) x /= std::sqrt(sum);
  return v;
}

std::string id_of(std::size_t i) {
  std::string s = std::to_string(i);
  return "c" + std::string(6 - s.size(), '0') + s;
}

// A set of chunks kept beside the index, changed the way a store changes.
struct Store {
  explicit Store(std::size_t length, unsigned seed) : dim(length), rng(seed) {}
  std::size_t dim;
  std::mt19937 rng;
  std::map<std::string, EmbeddedChunk> live;
  std::size_t next = 0;

  void add(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto id = id_of(next++);
      live[id] = {id, "n" + id, "p1", unit_vector(rng, dim)};
    }
  }
  std::vector<std::string> remove_random(std::size_t n, const std::set<std::string>& keep = {}) {
    std::vector<std::string> gone;
    while (gone.size() < n) {
      auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(rng() % live.size()));
      if (keep.contains(it->first)) continue;
      gone.push_back(it->first);
      live.erase(it);
    }
    return gone;
  }
  // New vectors under ids already stored; answers those ids.
  std::vector<std::string> renew_random(std::size_t n, const std::set<std::string>& keep = {}) {
    std::set<std::string> ids;
    while (ids.size() < n) {
      auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(rng() % live.size()));
      if (keep.contains(it->first) || !ids.insert(it->first).second) continue;
      it->second.embedding = unit_vector(rng, dim);
    }
    return {ids.begin(), ids.end()};
  }
  std::vector<EmbeddedChunk> chunks() const {
    std::vector<EmbeddedChunk> out;
    for (const auto& [id, c] : live) out.push_back(c);
    return out;
  }
  std::set<std::string> exact(const std::vector<float>& q, std::size_t k) const {
    std::vector<std::pair<float, std::string>> all;
    for (const auto& [id, c] : live) {
      float dot = 0;
      for (std::size_t d = 0; d < dim; ++d) dot += q[d] * c.embedding[d];
      all.emplace_back(1.0F - dot, id);
    }
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    std::set<std::string> out;
    for (std::size_t i = 0; i < k; ++i) out.insert(all[i].second);
    return out;
  }
};

double recall_at_50(const VectorIndex& index, const Store& store, const std::vector<std::vector<float>>& queries) {
  std::size_t found = 0;
  for (const auto& q : queries) {
    const auto truth = store.exact(q, 50);
    for (const auto& hit : index.search(q, 50)) found += truth.count(hit.chunk_id);
  }
  return static_cast<double>(found) / (50.0 * static_cast<double>(queries.size()));
}

std::set<std::string> hit_ids(const VectorIndex& index, const std::vector<float>& q, std::size_t k = 50) {
  std::set<std::string> out;
  for (const auto& hit : index.search(q, k)) out.insert(hit.chunk_id);
  return out;
}

TEST(VectorIndexUpdate, AnswersAfterAddsMarksAndRenewalsMatchAFreshBuild) {
  Store store(48, 7);
  store.add(1500);
  VectorIndex index;
  ASSERT_EQ(index.build_from(store.chunks()), 1500U);
  std::set<std::string> removed;
  std::map<std::string, std::vector<float>> renewed_from;
  // Rounds of saves: each one adds, removes and renews; the adds outgrow the first capacity.
  std::size_t marks = 0;  // removed or renewed chunks the graph held
  for (int round = 0; round < 6; ++round) {
    std::set<std::string> in_graph;
    for (const auto& [id, c] : store.live) in_graph.insert(id);
    store.add(150);
    for (const auto& id : store.remove_random(40)) {
      removed.insert(id);
      marks += in_graph.count(id);
    }
    std::vector<std::string> renewed;
    {
      std::map<std::string, std::vector<float>> before;
      for (const auto& [id, c] : store.live) before[id] = c.embedding;
      renewed = store.renew_random(15);
      for (const auto& id : renewed) {
        renewed_from[id] = before[id];
        marks += in_graph.count(id);
      }
    }
    EXPECT_EQ(index.update_from(store.chunks(), renewed), store.live.size());
  }
  EXPECT_EQ(index.chunk_count(), store.live.size());
  ASSERT_GT(marks, 200U);
  EXPECT_EQ(index.marked_deleted_count(), marks) << "the changes went in place, without a build";

  std::mt19937 rng(99);
  std::vector<std::vector<float>> queries;
  for (int i = 0; i < 50; ++i) queries.push_back(unit_vector(rng, store.dim));
  VectorIndex fresh;
  fresh.build_from(store.chunks());
  const double changed = recall_at_50(index, store, queries);
  const double built = recall_at_50(fresh, store, queries);
  EXPECT_GE(changed, 0.95);
  EXPECT_GE(changed, built - 0.02) << "in place " << changed << ", fresh build " << built;

  for (const auto& q : queries) {
    for (const auto& id : hit_ids(index, q)) EXPECT_FALSE(removed.contains(id) && !store.live.contains(id)) << id;
  }
  // A renewed chunk is found at its new place, not at its old one.
  for (const auto& [id, old_vector] : renewed_from) {
    if (!store.live.contains(id)) continue;
    const auto at_new = index.search(store.live.at(id).embedding, 1);
    ASSERT_EQ(at_new.size(), 1U);
    EXPECT_EQ(at_new[0].chunk_id, id);
    EXPECT_NEAR(at_new[0].distance, 0.0F, 1e-4F);
    for (const auto& hit : index.search(old_vector, 5)) {
      if (hit.chunk_id == id) {
        EXPECT_GT(hit.distance, 0.3F) << id << " still answers its old vector";
      }
    }
  }
}

TEST(VectorIndexUpdate, ARemovedChunkIsNeverAnsweredAndOneMovedKeepsItsPoint) {
  Store store(16, 3);
  store.add(200);
  VectorIndex index;
  index.build_from(store.chunks());
  const auto gone = store.remove_random(20);
  // The chunks of one note moved to another patient: same vectors, other ids around them.
  auto& moved = store.live.begin()->second;
  moved.patient_id = "p2";
  moved.note_id = "n-other";
  ASSERT_EQ(index.update_from(store.chunks(), {}), 180U);
  EXPECT_EQ(index.chunk_count(), 180U);
  EXPECT_EQ(index.marked_deleted_count(), 20U);

  Store original(16, 3);
  original.add(200);
  for (const auto& id : gone) {
    const auto hits = index.search(original.live.at(id).embedding, 200);
    EXPECT_EQ(hits.size(), 180U);
    for (const auto& hit : hits) EXPECT_NE(hit.chunk_id, id);
  }
  const auto hit = index.search(moved.embedding, 1);
  ASSERT_EQ(hit.size(), 1U);
  EXPECT_EQ(hit[0].chunk_id, moved.id);
  EXPECT_EQ(hit[0].patient_id, "p2");
  EXPECT_EQ(hit[0].note_id, "n-other");
  EXPECT_EQ(index.marked_deleted_count(), 20U) << "a move marks nothing";
}

TEST(VectorIndexUpdate, AnIdTheGraphHoldsGetsItsNewVectorOnlyWhenSaidRenewed) {
  Store store(16, 5);
  store.add(100);
  VectorIndex index;
  index.build_from(store.chunks());
  const std::string id = store.live.begin()->first;
  const auto old_vector = store.live.at(id).embedding;
  std::mt19937 rng(123);
  store.live.at(id).embedding = unit_vector(rng, store.dim);
  const auto& new_vector = store.live.at(id).embedding;

  index.update_from(store.chunks(), {});
  EXPECT_EQ(index.search(old_vector, 1).at(0).chunk_id, id) << "not said renewed: the graph keeps its point";

  index.update_from(store.chunks(), {id});
  const auto now = index.search(new_vector, 1);
  EXPECT_EQ(now.at(0).chunk_id, id);
  EXPECT_NEAR(now.at(0).distance, 0.0F, 1e-4F);
  EXPECT_NE(index.search(old_vector, 1).at(0).chunk_id, id);
  EXPECT_EQ(index.chunk_count(), 100U);
  EXPECT_EQ(index.marked_deleted_count(), 1U);
  EXPECT_EQ(index.search(new_vector, 200).size(), 100U) << "the id answers once";
}

TEST(VectorIndexUpdate, MarkedPointsPastAQuarterOfTheGraphBringAFreshBuild) {
  struct Case {
    std::size_t added;
    std::size_t removed;
    std::size_t marked_after;
  };
  // 100 points: 25 marked is a quarter, still in place; 26 passes it. Added points count in the
  // graph: 30 marked of 120 is a quarter again.
  for (const Case& c : {Case{0, 25, 25}, Case{0, 26, 0}, Case{20, 30, 30}, Case{20, 31, 0}}) {
    Store store(16, 11);
    store.add(100);
    VectorIndex index;
    index.build_from(store.chunks());
    store.add(c.added);
    std::set<std::string> fresh;
    for (std::size_t i = 100; i < 100 + c.added; ++i) fresh.insert(id_of(i));
    store.remove_random(c.removed, fresh);
    EXPECT_EQ(index.update_from(store.chunks(), {}), 100 + c.added - c.removed);
    EXPECT_EQ(index.marked_deleted_count(), c.marked_after) << c.added << " added, " << c.removed << " removed";
    EXPECT_EQ(index.chunk_count(), 100 + c.added - c.removed);
    for (const auto& [id, chunk] : store.live) {
      ASSERT_EQ(index.search(chunk.embedding, 1).at(0).chunk_id, id);
    }
  }
  // Marks add up over saves: 20 then 10 more of 100.
  Store store(16, 13);
  store.add(100);
  VectorIndex index;
  index.build_from(store.chunks());
  store.remove_random(20);
  index.update_from(store.chunks(), {});
  EXPECT_EQ(index.marked_deleted_count(), 20U);
  store.remove_random(10);
  index.update_from(store.chunks(), {});
  EXPECT_EQ(index.marked_deleted_count(), 0U);
  EXPECT_EQ(index.chunk_count(), 70U);
}

TEST(VectorIndexUpdate, NoGraphYetBuildsOneAndAClearDuringAChangeStaysCleared) {
  Store store(8, 17);
  store.add(30);
  VectorIndex index;
  EXPECT_EQ(index.update_from(store.chunks(), {}), 30U);
  EXPECT_TRUE(index.is_built());
  EXPECT_EQ(index.marked_deleted_count(), 0U);
  index.clear();
  EXPECT_TRUE(index.search(store.live.begin()->second.embedding, 5).empty());
  EXPECT_EQ(index.chunk_count(), 0U);
}

// Readers search without pause while saves mark, insert and resize the published graph. A chunk
// that no save touches must be every reader's first answer for its own vector, every time.
TEST(VectorIndexUpdate, SearchesDuringChangesStayCorrect) {
  Store store(24, 21);
  store.add(400);
  VectorIndex index;
  index.build_from(store.chunks());
  const std::set<std::string> pinned{id_of(0), id_of(1), id_of(2), id_of(3)};
  std::map<std::string, std::vector<float>> pinned_vectors;
  for (const auto& id : pinned) pinned_vectors[id] = store.live.at(id).embedding;

  std::atomic<bool> done{false};
  std::atomic<std::size_t> searches{0};
  std::atomic<std::size_t> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(static_cast<unsigned>(r));
      while (!done.load()) {
        const auto& [id, v] = *std::next(pinned_vectors.begin(), static_cast<std::ptrdiff_t>(rng() % 4));
        const auto hits = index.search(v, 50);
        const bool sorted = std::is_sorted(hits.begin(), hits.end(),
                                           [](const auto& a, const auto& b) { return a.distance < b.distance; });
        std::set<std::string> ids;
        for (const auto& h : hits) ids.insert(h.chunk_id);
        if (hits.size() != 50 || hits[0].chunk_id != id || !sorted || ids.size() != hits.size()) ++faults;
        ++searches;
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    store.add(25);
    store.remove_random(10, pinned);
    const auto renewed = store.renew_random(3, pinned);
    index.update_from(store.chunks(), renewed);
  }
  // Enough searches overlap the saves to mean something, however loaded the machine is.
  while (searches.load() < 400) std::this_thread::yield();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0U) << "of " << searches.load() << " searches";
  EXPECT_EQ(index.chunk_count(), store.live.size());
  for (const auto& [id, chunk] : store.live) ASSERT_EQ(index.search(chunk.embedding, 1).at(0).chunk_id, id);
}

// A graph of a few thousand points, enough that link lists above the bottom layer fill up (where
// the library once read past the end of a full one), changed on one thread while another searches
// it. The writer waits for the reader between its saves, so every save overlaps searches.
TEST(VectorIndexUpdate, SearchesOnOneThreadWhileAnotherChangesAGraphOfThousands) {
  Store store(16, 31);
  store.add(3000);
  VectorIndex index;
  ASSERT_EQ(index.build_from(store.chunks()), 3000U);
  const std::set<std::string> pinned{id_of(10), id_of(20), id_of(30)};
  std::map<std::string, std::vector<float>> pinned_vectors;
  for (const auto& id : pinned) pinned_vectors[id] = store.live.at(id).embedding;

  std::atomic<bool> done{false};
  std::atomic<std::size_t> searches{0};
  std::size_t rounds = 0;
  std::size_t last_count = 0;
  std::thread writer([&] {
    for (; rounds < 30; ++rounds) {
      // Bounded by the reader: it stops only once the writer is done.
      const std::size_t before = searches.load();
      while (searches.load() < before + 2) std::this_thread::yield();
      store.add(40);  // past the first capacity after a few rounds: the graph grows
      store.remove_random(12, pinned);
      const auto renewed = store.renew_random(4, pinned);
      last_count = index.update_from(store.chunks(), renewed);
    }
    done = true;
  });
  std::size_t faults = 0;
  std::mt19937 rng(5);
  while (!done.load()) {
    const auto& [id, v] = *std::next(pinned_vectors.begin(), static_cast<std::ptrdiff_t>(rng() % 3));
    const auto hits = index.search(v, 50);
    std::set<std::string> ids;
    for (const auto& h : hits) ids.insert(h.chunk_id);
    const bool sorted =
        std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
    if (hits.size() != 50 || hits[0].chunk_id != id || hits[0].distance > 1e-4F || !sorted || ids.size() != 50) {
      ++faults;
    }
    ++searches;
  }
  writer.join();
  EXPECT_EQ(faults, 0U) << "of " << searches.load() << " searches";
  ASSERT_EQ(rounds, 30U);
  EXPECT_EQ(last_count, store.live.size());
  EXPECT_EQ(index.chunk_count(), store.live.size());
  EXPECT_GT(index.marked_deleted_count(), 300U) << "the saves went in place";
  std::size_t checked = 0;
  for (auto it = store.live.begin(); it != store.live.end(); std::advance(it, 11), checked += 1) {
    ASSERT_EQ(index.search(it->second.embedding, 1).at(0).chunk_id, it->first);
    if (std::distance(it, store.live.end()) <= 11) break;
  }
  EXPECT_GT(checked, 250U);
}

// Through the worker's batches: a note saved between full re-embeddings changes the graph in place.
using VectorIndexBatches = SearchFixture;

// A direction per text: "x" has the first axis to itself, the others share the rest by the sum of
// their bytes.
class AxisEncoder : public services::SentenceEncoder {
 public:
  tolvarek_desktop::domain::Result<services::Vectors, services::EmbeddingError> encode(
      const std::vector<std::string>& texts) override {
    services::Vectors out;
    for (const auto& t : texts) {
      std::vector<float> v(64, 0.0F);
      std::size_t sum = 0;
      for (unsigned char ch : t) sum += ch;
      v[t == "x" ? 0 : 1 + sum % 63] = 1.0F;
      out.push_back(std::move(v));
    }
    return out;
  }
};

TEST_F(VectorIndexBatches, ANoteSaveChangesThePublishedGraphAndRebuildAllBuildsAnew) {
  std::int64_t session = 0;
  for (int i = 0; i < 12; ++i) note_for("Jean", "Dupont" + std::to_string(i), "note numéro " + std::to_string(i));
  note_for("Zoé", "Martin", "la première version", nullptr, &session);
  services::EmbeddingProvider provider(std::make_shared<AxisEncoder>());
  auto& index = vector_index_;
  const auto batch = [&](services::EmbeddingEvent e) {
    return services::process_embedding_batch({std::move(e)}, *db_, index, state_->db_path, provider);
  };
  ASSERT_EQ(batch(services::RebuildAll{}), std::nullopt);
  ASSERT_EQ(index.chunk_count(), 13U);
  ASSERT_EQ(index.marked_deleted_count(), 0U);
  const auto old_chunk = scalar(
      "SELECT id FROM note_chunk WHERE note_id = (SELECT id FROM session_note WHERE "
      "session_id = " +
      std::to_string(session) + ")");

  // The save drops the note's chunk and writes a new one, which the batch embeds.
  ASSERT_TRUE(save_note(session, "une autre version, plus longue").ok);
  ASSERT_EQ(batch(services::RebuildIndex{}), std::nullopt);
  EXPECT_EQ(index.chunk_count(), 13U);
  EXPECT_EQ(index.marked_deleted_count(), 1U) << "the old chunk is marked, not rebuilt away";
  const auto new_chunk = scalar(
      "SELECT id FROM note_chunk WHERE note_id = (SELECT id FROM session_note WHERE "
      "session_id = " +
      std::to_string(session) + ")");
  ASSERT_NE(new_chunk, old_chunk);
  const auto stored = services::all_embedded_chunks(*db_).value();
  for (const auto& c : stored) {
    const auto hits = index.search(c.embedding, 50);
    EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.chunk_id == c.id; })) << c.id;
    for (const auto& h : hits) EXPECT_NE(h.chunk_id, std::to_string(old_chunk));
  }
  EXPECT_EQ(scalar("SELECT rebuild_required FROM vector_index_meta WHERE id = 1"), 0);

  // A chunk re-embedded under its own id (its vector cleared, then stored anew) takes its new vector.
  {
    auto conn = db_->connection();
    conn->exec("UPDATE note_chunk SET embedding = NULL, text_plain = 'x' WHERE id = " + std::to_string(new_chunk));
  }
  ASSERT_EQ(batch(services::RebuildIndex{}), std::nullopt);
  std::vector<float> x_axis(64, 0.0F);
  x_axis[0] = 1.0F;
  const auto found = index.search(x_axis, 1);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].chunk_id, std::to_string(new_chunk));
  EXPECT_NEAR(found[0].distance, 0.0F, 1e-6F);
  EXPECT_EQ(index.chunk_count(), 13U);
  EXPECT_EQ(index.marked_deleted_count(), 2U);

  ASSERT_EQ(batch(services::RebuildAll{}), std::nullopt);
  EXPECT_EQ(index.marked_deleted_count(), 0U) << "a full re-embedding builds a new graph";
  EXPECT_EQ(index.chunk_count(), 13U);

  // Deleting chunks past a quarter of the graph: the next batch builds anew.
  {
    auto conn = db_->connection();
    conn->exec("DELETE FROM note_chunk WHERE id IN (SELECT id FROM note_chunk ORDER BY id LIMIT 4)");
  }
  ASSERT_EQ(batch(services::RebuildIndex{}), std::nullopt);
  EXPECT_EQ(index.chunk_count(), 9U);
  EXPECT_EQ(index.marked_deleted_count(), 0U) << "4 of 13 marked is past a quarter";
}

// A session moved to another patient keeps its chunks and vectors: the change retags the points
// and marks nothing; a chunk whose vector was cleared leaves the graph until it has a new one.
TEST_F(VectorIndexBatches, AChunkMovedToAnotherPatientIsAnsweredUnderItAndAClearedOneLeaves) {
  std::int64_t first_patient = 0;
  const auto moved_note = note_for("Jean", "Dupont", "un texte", &first_patient);
  const auto cleared_note = note_for("Zoé", "Martin", "un autre texte");
  // Enough others that one mark stays under a quarter of the graph.
  for (int i = 0; i < 4; ++i) note_for("Paul", "Durand" + std::to_string(i), "note numéro " + std::to_string(i));
  services::EmbeddingProvider provider(std::make_shared<AxisEncoder>());
  auto& index = vector_index_;
  ASSERT_EQ(services::process_embedding_batch({services::RebuildIndex{}}, *db_, index, state_->db_path, provider),
            std::nullopt);
  ASSERT_EQ(index.chunk_count(), 6U);
  const auto other = add_patient("Léa", "Bernard");
  ASSERT_NE(other, first_patient);
  const auto cleared_chunk =
      std::to_string(scalar("SELECT id FROM note_chunk WHERE note_id = " + std::to_string(cleared_note)));
  {
    auto conn = db_->connection();
    conn->exec("UPDATE note_chunk SET patient_id = " + std::to_string(other) +
               " WHERE note_id = " + std::to_string(moved_note));
    conn->exec("UPDATE note_chunk SET embedding = NULL WHERE id = " + cleared_chunk);
  }
  auto updated = index.update_from_db(*db_, {});
  ASSERT_TRUE(updated.ok()) << updated.error().display();
  EXPECT_EQ(updated.value(), 5U);
  EXPECT_EQ(index.chunk_count(), 5U);
  EXPECT_EQ(index.marked_deleted_count(), 1U) << "the move marks nothing, the cleared chunk is marked";
  const auto stored = services::all_embedded_chunks(*db_).value();
  ASSERT_EQ(stored.size(), 5U);
  for (const auto& c : stored) {
    const auto hits = index.search(c.embedding, 10);
    ASSERT_EQ(hits.size(), 5U);
    const auto own = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.chunk_id == c.id; });
    ASSERT_NE(own, hits.end());
    EXPECT_EQ(own->note_id, c.note_id);
    EXPECT_EQ(own->patient_id, c.patient_id);
    if (c.note_id == std::to_string(moved_note)) {
      EXPECT_EQ(own->patient_id, std::to_string(other));
    }
    for (const auto& h : hits) EXPECT_NE(h.chunk_id, cleared_chunk);
  }
}

// The worker's batches change the published graph (in place, then by a new build once marks pass a
// quarter) on one thread while another searches it: every search answers the graph's 13 chunks,
// each once, the untouched ones among them.
TEST_F(VectorIndexBatches, SearchesOnOneThreadWhileBatchesChangeTheGraphOnAnother) {
  std::int64_t session = 0;
  for (int i = 0; i < 12; ++i) note_for("Jean", "Dupont" + std::to_string(i), "note numéro " + std::to_string(i));
  note_for("Zoé", "Martin", "la première version", nullptr, &session);
  services::EmbeddingProvider provider(std::make_shared<AxisEncoder>());
  auto& index = vector_index_;
  ASSERT_EQ(services::process_embedding_batch({services::RebuildAll{}}, *db_, index, state_->db_path, provider),
            std::nullopt);
  ASSERT_EQ(index.chunk_count(), 13U);
  const auto saved_note =
      std::to_string(scalar("SELECT id FROM session_note WHERE session_id = " + std::to_string(session)));
  std::vector<services::EmbeddedChunk> untouched;
  auto stored = services::all_embedded_chunks(*db_).value();
  for (auto& c : stored) {
    if (c.note_id != saved_note) untouched.push_back(std::move(c));
  }
  ASSERT_EQ(untouched.size(), 12U);

  std::atomic<bool> done{false};
  std::atomic<std::size_t> searches{0};
  std::atomic<std::size_t> faults{0};
  std::thread reader([&] {
    std::size_t i = 0;
    while (!done.load()) {
      const auto& c = untouched[i++ % untouched.size()];
      const auto hits = index.search(c.embedding, 50);
      std::set<std::string> ids;
      for (const auto& h : hits) ids.insert(h.chunk_id);
      if (hits.size() != 13 || ids.size() != 13 || !ids.contains(c.id)) ++faults;
      ++searches;
    }
  });
  std::vector<std::optional<std::string>> failures;
  std::vector<std::size_t> marked;
  for (int round = 0; round < 6; ++round) {
    const std::size_t before = searches.load();
    while (searches.load() < before + 2) std::this_thread::yield();
    EXPECT_TRUE(save_note(session, "version " + std::string(static_cast<std::size_t>(round) + 1, 'v')).ok);
    failures.push_back(
        services::process_embedding_batch({services::RebuildIndex{}}, *db_, index, state_->db_path, provider));
    marked.push_back(index.marked_deleted_count());
  }
  done = true;
  reader.join();
  for (const auto& f : failures) EXPECT_EQ(f, std::nullopt);
  EXPECT_EQ(faults.load(), 0U) << "of " << searches.load() << " searches";
  // Four saves in place (4 marks of 17 points is a quarter), the fifth passes it and builds anew.
  EXPECT_EQ(marked, (std::vector<std::size_t>{1, 2, 3, 4, 0, 1}));
  EXPECT_EQ(index.chunk_count(), 13U);
}

}  // namespace
}  // namespace tolvarek_test
