#pragma once

namespace tolvarek_desktop::services {

// A background worker started at unlock (search index, embeddings, backup, calendar). Locking the
// vault calls `shutdown`, which asks the worker to stop and must not wait for it to finish.
class BackgroundWorker {
 public:
  virtual ~BackgroundWorker() = default;
  virtual void shutdown() = 0;
};

// The full-text index and the embedding back-end are shared objects owned by later subsystems;
// the application state only holds references to them.
class SearchIndex;
class EmbeddingProvider;

}  // namespace tolvarek_desktop::services
