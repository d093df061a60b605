/*
 * Forwards events to a shared bounded queue: a refused push becomes an error text, and both
 * shutdown and destruction close the queue, which a consumer's own shared pointer can keep alive.
 */
#include "services/search_worker.h"

namespace tolvarek_desktop::services {

SearchIndexWorker::SearchIndexWorker(std::size_t capacity)
    : queue_(std::make_shared<runtime::BoundedQueue<IndexEvent>>(capacity)) {}

SearchIndexWorker::~SearchIndexWorker() { queue_->close(); }

std::optional<std::string> SearchIndexWorker::enqueue(IndexEvent event) {
  if (!queue_->push(std::move(event))) return std::string("index queue send failed: sending on a closed channel");
  return std::nullopt;
}

void SearchIndexWorker::shutdown() { queue_->close(); }

}  // namespace tolvarek_desktop::services
