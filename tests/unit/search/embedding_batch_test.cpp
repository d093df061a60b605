// The embedding worker over a real vault with a small encoder of its own: the statuses the page
// hears, the vectors stored and the graph built, and the failures that must not loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "search_fixture.h"
#include "services/search/embedding.h"
#include "services/search/embedding_store.h"
#include "services/search/embedding_worker.h"
#include "support/file_modes.h"

namespace tolvarek_test {
namespace {

namespace services = tolvarek_desktop::services;
using namespace std::chrono_literals;
using EmbeddingBatch = SearchFixture;

// One direction per text length parity; `short_by` vectors fewer than asked.
class CountingEncoder : public services::SentenceEncoder {
 public:
  explicit CountingEncoder(std::size_t short_by = 0) : short_by_(short_by) {}
  tolvarek_desktop::domain::Result<services::Vectors, services::EmbeddingError> encode(
      const std::vector<std::string>& texts) override {
    services::Vectors out;
    // The size is in bytes, so an accented letter counts as two in UTF-8. "premier" has 7 bytes
    // and becomes {1, 0}; "second" has 6 and becomes {0, 1}.
    for (const auto& t : texts) out.push_back(t.size() % 2 ? std::vector<float>{1, 0} : std::vector<float>{0, 1});
    // The comparison keeps the unsigned subtraction from wrapping: two texts with short_by 1 leave
    // one vector, and a list no longer than short_by leaves none.
    out.resize(out.size() > short_by_ ? out.size() - short_by_ : 0);
    return out;
  }

 private:
  std::size_t short_by_;
};

// Collects the status and message pairs the worker reports. The mutex lets the test poll while the
// worker adds, and get returns a copy so that the caller reads it without the lock.
struct Statuses {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  void add(const std::string& s, const std::string& m) {
    std::lock_guard lock(mutex);
    seen.emplace_back(s, m);
  }
  std::vector<std::pair<std::string, std::string>> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST_F(EmbeddingBatch, TheWorkerLoadsTheModelEmbedsEverythingAndReportsIt) {
  note_for("Jean", "Dupont", "un texte impair");
  note_for("Zoé", "Martin", "un texte pair");
  auto statuses = std::make_shared<Statuses>();
  auto provider = std::make_shared<services::EmbeddingProvider>(std::make_shared<CountingEncoder>());
  int loads = 0;
  services::EmbeddingWorkerContext ctx{
      *db_,
      vector_index_,
      state_->db_path,
      dir_.str() + "/models",
      [&](const std::string&) {
        ++loads;
        return tolvarek_desktop::domain::Result<std::shared_ptr<services::EmbeddingProvider>, services::EmbeddingError>(
            provider);
      },
      [statuses](const std::string& s, const std::string& m) { statuses->add(s, m); },
      nullptr,
      50ms};
  auto worker = services::EmbeddingWorker::start(std::move(ctx));
  ASSERT_EQ(worker->enqueue(services::RebuildAll{}), std::nullopt);
  // The batch runs on the worker's own time, so the test polls for the third status. The deadline
  // only bounds a failing run, and the comparison of the whole list below then shows which
  // statuses did arrive.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (statuses->get().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(statuses->get(), (std::vector<P>{{"loading_model", "Loading AI model..."},
                                             {"indexing", "Generating embeddings..."},
                                             {"ready", "Semantic index ready"}}));
  EXPECT_EQ(worker->provider(), provider);
  // Each of the two short notes makes one chunk.
  EXPECT_EQ(vector_index_.chunk_count(), 2U);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_chunk WHERE embedding IS NULL"), 0);
  EXPECT_EQ(scalar("SELECT rebuild_required FROM vector_index_meta WHERE id = 1"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "vector-index" / "meta.json"));
  // The loader captures the test's locals by reference, so the worker has to end before they go
  // out of scope.
  worker->shutdown();
  EXPECT_TRUE(worker->wait_stopped(2s));
  // A plain int is enough here because it is read after the worker has stopped. The failed-load
  // test reads its counter while the worker still runs, and so makes it atomic.
  EXPECT_EQ(loads, 1);
}

// The index's description sits beside the vault and is as private as the vault's own files, also
// when an older version left its folder and file open to everyone.
TEST_F(EmbeddingBatch, TheIndexDescriptionIsTheOwnersOnly) {
  ScopedUmask umask;
  note_for("Jean", "Dupont", "un texte impair");
  services::EmbeddingProvider provider(std::make_shared<CountingEncoder>());
  const auto folder = dir_.path() / "vector-index";
  const auto meta = folder / "meta.json";
  // The order matters: the first pass creates the folder and the file, and the second loosens
  // their modes before running the same batch again. Starting with true would throw, as there
  // would be nothing to change yet.
  for (const bool left_open : {false, true}) {
    if (left_open) {
      std::filesystem::permissions(folder, std::filesystem::perms(0755), std::filesystem::perm_options::replace);
      std::filesystem::permissions(meta, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
    }
    ASSERT_EQ(
        services::process_embedding_batch({services::RebuildAll{}}, *db_, vector_index_, state_->db_path, provider),
        std::nullopt);
    EXPECT_EQ(mode_of(folder), 0700u) << left_open;
    EXPECT_EQ(mode_of(meta), 0600u) << left_open;
    // No temporary file may stay behind beside the finished description.
    EXPECT_FALSE(std::filesystem::exists(folder / "meta.json.tmp"));
  }
}

TEST_F(EmbeddingBatch, FewerVectorsThanTextsFailsInsteadOfLooping) {
  note_for("Jean", "Dupont", "premier");
  note_for("Zoé", "Martin", "second");
  // Always one vector short: the two notes give two texts, and only one vector comes back.
  services::EmbeddingProvider provider(std::make_shared<CountingEncoder>(1));
  // The second batch must again ask for 2 vectors, which shows that the first failure left both
  // chunks waiting instead of keeping the one vector it got.
  for (const auto& batch : {std::vector<services::EmbeddingEvent>{services::RebuildAll{}},
                            std::vector<services::EmbeddingEvent>{services::RebuildIndex{}}}) {
    auto failed = services::process_embedding_batch(batch, *db_, vector_index_, state_->db_path, provider);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "embedding generation failed: expected 2 vectors, got 1");
  }
  // A failed batch leaves the rebuild flag at 1, where the successful run above brings it to 0.
  EXPECT_EQ(scalar("SELECT rebuild_required FROM vector_index_meta WHERE id = 1"), 1);
}

TEST_F(EmbeddingBatch, AFailedModelLoadIsReportedAndRetriedOnlyAfterTheBackOff) {
  note_for("Jean", "Dupont", "texte");
  auto statuses = std::make_shared<Statuses>();
  std::atomic<int> loads{0};
  services::EmbeddingWorkerContext ctx{
      *db_,
      vector_index_,
      state_->db_path,
      dir_.str() + "/models",
      [&](const std::string&) {
        ++loads;
        return tolvarek_desktop::domain::Result<std::shared_ptr<services::EmbeddingProvider>, services::EmbeddingError>(
            services::EmbeddingError(services::EmbeddingError::Kind::ModelInit, "model files are not pinned"));
      },
      [statuses](const std::string& s, const std::string& m) { statuses->add(s, m); },
      nullptr,
      20ms};
  auto worker = services::EmbeddingWorker::start(std::move(ctx));
  ASSERT_EQ(worker->enqueue(services::RebuildAll{}), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (statuses->get().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(statuses->get().size(), 2U);
  EXPECT_EQ(statuses->get()[1],
            (std::pair<std::string, std::string>{
                "error", "AI model unavailable: model initialization failed: model files are not pinned"}));
  ASSERT_EQ(worker->enqueue(services::RebuildIndex{}), std::nullopt);
  // Gives the worker time to take up the second event. The count must still be 1, so an event that
  // arrives during the back-off does not start another load.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(loads.load(), 1);
  worker->shutdown();
  EXPECT_TRUE(worker->wait_stopped(2s));
  const auto later =
      services::compute_retry_deadline(std::chrono::steady_clock::now()) - std::chrono::steady_clock::now();
  // Only a range is checked, from 49 to 71 seconds, not one exact delay. Even its lower end is far
  // beyond the 300ms waited above.
  EXPECT_GE(later, 49s);
  EXPECT_LE(later, 71s);
}

}  // namespace
}  // namespace tolvarek_test
