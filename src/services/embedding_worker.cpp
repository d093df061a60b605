/*
 * Feeds embedding events into a bounded queue that a consumer drains through a shared pointer. A
 * push that is refused comes back to the producer as an error text, and success is an empty
 * optional. Closing the queue is the stop signal, given by `shutdown` and again by the destructor;
 * a consumer that copied the pointer can outlive the handle.
 */
#include "services/embedding_worker.h"

#include "logging/log.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::services {

namespace {
constexpr const char* kTarget = "embedding_worker";
constexpr const char* kClosed = "channel closed";

struct Describe {
  std::string operator()(const ChunkUpsert& e) const {
    return "ChunkUpsert { chunk_id: " + tolvarek_types::string_literal(e.chunk_id, tolvarek_types::kMessageLiteral) +
           " }";
  }
  std::string operator()(const RebuildAll&) const { return "RebuildAll"; }
  std::string operator()(const RebuildIndex&) const { return "RebuildIndex"; }
};
}  // namespace

std::string describe(const EmbeddingEvent& event) { return std::visit(Describe{}, event); }

EmbeddingWorker::EmbeddingWorker(std::size_t capacity)
    : queue_(std::make_shared<runtime::BoundedQueue<EmbeddingEvent>>(capacity)) {}

EmbeddingWorker::~EmbeddingWorker() { queue_->close(); }

std::optional<std::string> EmbeddingWorker::enqueue(EmbeddingEvent event) {
  // Described before the push, because the push moves the event away.
  TLOG_INFO(kTarget, "enqueue", {"event", describe(event)});
  if (!queue_->push(std::move(event))) {
    TLOG_ERROR(kTarget, "enqueue failed", {"error", std::string(kClosed)});
    return std::string("embedding queue send failed: ") + kClosed;
  }
  return std::nullopt;
}

void EmbeddingWorker::shutdown() { queue_->close(); }

}  // namespace tolvarek_desktop::services
