#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "database/database.h"
#include "runtime/app_handle.h"
#include "runtime/bounded_queue.h"
#include "runtime/worker.h"
#include "services/background_worker.h"
#include "services/search/embedding.h"
#include "services/search/search_worker.h"
#include "services/search/vector_index.h"

namespace tolvarek_desktop::services {

// What the embedding worker is asked to do. `RebuildAll` (clear and re-embed everything) is the
// same tag the full-text worker takes.
struct ChunkUpsert {
  std::string chunk_id;
  bool operator==(const ChunkUpsert&) const = default;
};
// Embed the chunks still waiting for an embedding, then rebuild the nearest-neighbour map.
struct RebuildIndex {
  bool operator==(const RebuildIndex&) const = default;
};
using EmbeddingEvent = std::variant<ChunkUpsert, RebuildAll, RebuildIndex>;

// The form the log shows: the kind's name, and for `ChunkUpsert` its quoted chunk id.
std::string describe(const EmbeddingEvent& event);

// What the worker is given to reach the model and the application.
struct EmbeddingWorkerContext {
  db::Database db;
  VectorIndex vector_index;
  std::string db_path;
  std::string cache_dir;
  // Loads (once per process) the model behind the provider.
  std::function<domain::Result<std::shared_ptr<EmbeddingProvider>, EmbeddingError>(const std::string& cache_dir)>
      create_provider;
  // "indexing://status" with {status, message}.
  std::function<void(const std::string& status, const std::string& message)> emit_status;
  // Told of the ready provider (besides `EmbeddingWorker::provider`).
  std::function<void(std::shared_ptr<EmbeddingProvider>)> publish_provider;
  std::chrono::milliseconds quiet{500};
};

// Handle of the embedding worker: the producers' side of its inbox, like `SearchIndexWorker`.
// The consumer started by `start` gathers events until 500 ms of quiet, loads the model on its
// first batch (50 to 70 s of back-off after a failed load), embeds and updates the vector map.
class EmbeddingWorker : public BackgroundWorker {
 public:
  static constexpr std::size_t kQueueCapacity = 2048;

  explicit EmbeddingWorker(std::size_t capacity = kQueueCapacity);
  ~EmbeddingWorker() override;

  static std::shared_ptr<EmbeddingWorker> start(EmbeddingWorkerContext context);
  bool wait_stopped(std::chrono::milliseconds timeout) override;
  // The provider this worker loaded, once its model is ready (the global search takes it here).
  std::shared_ptr<EmbeddingProvider> provider() const;

  // Logs "enqueue", then waits for room (back-pressure). Once the inbox is closed it logs
  // "enqueue failed" and answers "embedding queue send failed: channel closed".
  std::optional<std::string> enqueue(EmbeddingEvent event);

  void shutdown() override;

  const std::shared_ptr<runtime::BoundedQueue<EmbeddingEvent>>& queue() const { return queue_; }

 private:
  struct ProviderCell {
    mutable std::mutex mutex;
    std::shared_ptr<EmbeddingProvider> provider;
  };
  std::shared_ptr<runtime::BoundedQueue<EmbeddingEvent>> queue_;
  std::shared_ptr<ProviderCell> provider_cell_ = std::make_shared<ProviderCell>();
  runtime::StoppableWorker thread_;
};

// One gathered batch: a full re-embedding and a new map when it holds `RebuildAll`, else one pass
// over the pending chunks, then the published map takes the changes in place (a new one once its
// marked points pass a quarter). Answers the failure's display text.
std::optional<std::string> process_embedding_batch(const std::vector<EmbeddingEvent>& events, const db::Database& db,
                                                   VectorIndex& vector_index, const std::string& db_path,
                                                   const EmbeddingProvider& provider, std::stop_token stop = {});

// 50 to 70 whole seconds after `now`.
std::chrono::steady_clock::time_point compute_retry_deadline(std::chrono::steady_clock::time_point now);

}  // namespace tolvarek_desktop::services
