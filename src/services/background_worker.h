#pragma once

#include <chrono>

namespace tolvarek_desktop::services {

// A background worker started at unlock (search index, embeddings, backup, calendar). Locking the
// vault calls `shutdown`, which asks the worker to stop and must not wait for it to finish.
class BackgroundWorker {
 public:
  virtual ~BackgroundWorker() = default;
  // Asks the worker to stop and returns at once (the lock path never waits).
  virtual void shutdown() = 0;
  // Waits up to `timeout` for the worker's task to end after `shutdown`; true once it has ended.
  // A handle with no task of its own has nothing to wait for.
  virtual bool wait_stopped(std::chrono::milliseconds timeout) {
    (void)timeout;
    return true;
  }
};

// The full-text index and the embedding back-end are shared objects owned by later subsystems;
// the application state only holds references to them.
class SearchIndex;
class EmbeddingProvider;

}  // namespace tolvarek_desktop::services
