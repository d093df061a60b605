#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/bounded_queue.h"
#include "services/background_worker.h"

namespace tolvarek_desktop::services {

// What the full-text worker is asked to do. `RebuildAll` is shared with the embedding worker.
struct RebuildAll {
  bool operator==(const RebuildAll&) const = default;
};
struct PatientReindex {
  std::int64_t patient_id = 0;
  bool operator==(const PatientReindex&) const = default;
};
// One saved session note to index again.
struct NoteUpsert {
  std::int64_t note_id = 0;
  bool operator==(const NoteUpsert&) const = default;
};
using IndexEvent = std::variant<PatientReindex, NoteUpsert, RebuildAll>;

// Handle of the full-text index worker: the producers' side of its inbox. Writers queue events
// with `enqueue`; the consumer drains `queue()`. Shutting down or dropping the handle closes the
// inbox, after which the consumer still drains what was queued.
class SearchIndexWorker : public BackgroundWorker {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;

  explicit SearchIndexWorker(std::size_t capacity = kQueueCapacity);
  ~SearchIndexWorker() override;

  // Waits for room in the inbox (back-pressure rather than dropping a re-index). Fails with
  // "index queue send failed: {}" once the inbox is closed; callers decide whether to log it.
  std::optional<std::string> enqueue(IndexEvent event);

  void shutdown() override;

  const std::shared_ptr<runtime::BoundedQueue<IndexEvent>>& queue() const { return queue_; }

 private:
  std::shared_ptr<runtime::BoundedQueue<IndexEvent>> queue_;
};

}  // namespace tolvarek_desktop::services
