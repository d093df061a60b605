#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/bounded_queue.h"
#include "services/background_worker.h"
#include "services/search_worker.h"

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

// Handle of the embedding worker: the producers' side of its inbox, like `SearchIndexWorker`.
// The consumer drains `queue()`; shutting down or dropping the handle closes the inbox.
class EmbeddingWorker : public BackgroundWorker {
 public:
  static constexpr std::size_t kQueueCapacity = 2048;

  explicit EmbeddingWorker(std::size_t capacity = kQueueCapacity);
  ~EmbeddingWorker() override;

  // Logs "enqueue", then waits for room (back-pressure). Once the inbox is closed it logs
  // "enqueue failed" and answers "embedding queue send failed: channel closed".
  std::optional<std::string> enqueue(EmbeddingEvent event);

  void shutdown() override;

  const std::shared_ptr<runtime::BoundedQueue<EmbeddingEvent>>& queue() const { return queue_; }

 private:
  std::shared_ptr<runtime::BoundedQueue<EmbeddingEvent>> queue_;
};

}  // namespace tolvarek_desktop::services
