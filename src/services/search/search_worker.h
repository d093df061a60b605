#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "database/database.h"
#include "runtime/bounded_queue.h"
#include "runtime/worker.h"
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
// A note whose documents go.
struct NoteDelete {
  std::int64_t note_id = 0;
  bool operator==(const NoteDelete&) const = default;
};
using IndexEvent = std::variant<PatientReindex, NoteUpsert, RebuildAll, NoteDelete>;

// Handle of the full-text index worker: the producers' side of its inbox. Writers queue events
// with `enqueue`; the consumer started by `start` drains `queue()` in batches after 250 ms of
// quiet. Shutting down closes the inbox and stops the consumer at its next note, without
// applying what is still queued: the next unlock rebuilds everything anyway.
class SearchIndexWorker : public BackgroundWorker {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;
  static constexpr std::chrono::milliseconds kQuiet{250};

  // An inbox without a consumer (the producers' tests use it alone).
  explicit SearchIndexWorker(std::size_t capacity = kQueueCapacity);
  ~SearchIndexWorker() override;

  // The inbox with its consumer thread, writing into `index` from the vault `db`.
  static std::shared_ptr<SearchIndexWorker> start(const db::Database& db, std::shared_ptr<SearchIndex> index,
                                                  std::chrono::milliseconds quiet = kQuiet);

  // Waits for room in the inbox (back-pressure rather than dropping a re-index). Fails with
  // "index queue send failed: channel closed" once the inbox is closed.
  std::optional<std::string> enqueue(IndexEvent event);

  void shutdown() override;
  bool wait_stopped(std::chrono::milliseconds timeout) override;

  const std::shared_ptr<runtime::BoundedQueue<IndexEvent>>& queue() const { return queue_; }

 private:
  std::shared_ptr<runtime::BoundedQueue<IndexEvent>> queue_;
  runtime::StoppableWorker thread_;
};

// Applies one batch in arrival order. Writes the rebuild flags of `search_index_meta` around it:
// in progress while it runs, required again when it fails. Stops early (without failing) when
// `stop` is requested. Answers the failure's text.
std::optional<std::string> process_batch(const db::Database& db, SearchIndex& index,
                                         const std::vector<IndexEvent>& batch, std::stop_token stop = {});

// Re-indexes one note from the vault: its old documents go first, then, unless the note is
// deleted (or its session or patient row is gone), its chunks are written in one transaction.
std::optional<std::string> index_note(db::Connection& conn, SearchIndex& index, std::int64_t note_id);

// Seconds since the epoch of an RFC 3339 session start; 0 for any other form.
std::int64_t session_date_seconds(const std::string& date_start);

}  // namespace tolvarek_desktop::services
