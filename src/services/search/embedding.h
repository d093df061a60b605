#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"
#include "services/background_worker.h"
#include "services/search/embedding_store.h"

namespace tolvarek_desktop::services {

using Vectors = std::vector<std::vector<float>>;

// What turns texts into unit vectors: the ONNX sentence model (onnx_encoder.h). Not thread-safe;
// the provider serialises every call.
class SentenceEncoder {
 public:
  virtual ~SentenceEncoder() = default;
  virtual domain::Result<Vectors, EmbeddingError> encode(const std::vector<std::string>& texts) = 0;
};

// The embedding service: one shared model behind one lock, so a query waits while a batch is
// embedded and the reverse. Call from a blocking thread.
class EmbeddingProvider {
 public:
  explicit EmbeddingProvider(std::shared_ptr<SentenceEncoder> encoder);

  // One vector per text, in order. An empty list takes no lock and runs nothing.
  domain::Result<Vectors, EmbeddingError> embed_batch(const std::vector<std::string>& texts) const;
  // Logs only the query's length, never its text.
  domain::Result<std::vector<float>, EmbeddingError> embed_query(std::string_view query) const;

 private:
  struct Shared {
    std::mutex lock;
    std::shared_ptr<SentenceEncoder> encoder;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvarek_desktop::services
