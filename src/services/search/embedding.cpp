/*
 * Guards one sentence encoder with a mutex and times and logs its work. Batches and single queries
 * take the same lock, and encoder errors go back to the caller as they came. Copies of a provider
 * point to the same Shared block, so they use the same encoder and the same lock.
 */
#include "services/search/embedding.h"

#include <chrono>

#include "domain/text.h"
#include "logging/log.h"

namespace tolvarek_desktop::services {

namespace {
constexpr const char* kTarget = "embedding";

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

EmbeddingProvider::EmbeddingProvider(std::shared_ptr<SentenceEncoder> encoder) : shared_(std::make_shared<Shared>()) {
  shared_->encoder = std::move(encoder);
}

domain::Result<Vectors, EmbeddingError> EmbeddingProvider::embed_batch(const std::vector<std::string>& texts) const {
  if (texts.empty()) return Vectors{};
  // Started before the lock is taken, so elapsed_ms includes the time spent waiting for another
  // call.
  const auto start = std::chrono::steady_clock::now();
  TLOG_INFO(kTarget, "embed_batch", {"count", static_cast<std::int64_t>(texts.size())});
  std::lock_guard lock(shared_->lock);
  auto vectors = shared_->encoder->encode(texts);
  if (!vectors) {
    TLOG_ERROR(kTarget, "embed_batch failed", {"error", vectors.error().message()});
    return vectors;
  }
  TLOG_INFO(kTarget, "embed_batch produced vectors", {"count", static_cast<std::int64_t>(vectors.value().size())},
            {"elapsed_ms", ms_since(start)});
  return vectors;
}

domain::Result<std::vector<float>, EmbeddingError> EmbeddingProvider::embed_query(std::string_view query) const {
  // The query is health data: its length is all the log gets.
  TLOG_INFO(kTarget, "embed_query", {"chars", static_cast<std::int64_t>(domain::text::char_count(query))});
  const auto start = std::chrono::steady_clock::now();
  std::lock_guard lock(shared_->lock);
  // The encoder takes lists, so the query goes in as a list of one and the first vector is the
  // answer.
  auto vectors = shared_->encoder->encode({std::string(query)});
  if (!vectors) return vectors.error();
  TLOG_INFO(kTarget, "embed_query completed", {"elapsed_ms", ms_since(start)});
  // front() on an empty list is undefined behaviour, so an encoder that succeeds without a vector
  // becomes a Generation error here.
  if (vectors.value().empty()) return EmbeddingError(EmbeddingError::Kind::Generation, "empty embedding result");
  return std::move(vectors.value().front());
}

}  // namespace tolvarek_desktop::services
