#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/result.h"

namespace tolvarek_desktop::services {

// The error of the embedding service: the model, the computation, or the stored columns.
class EmbeddingError {
 public:
  enum class Kind { ModelInit, Generation, Database };
  EmbeddingError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "model initialization failed: {}", "embedding generation failed: {}", "database error: {}"
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
};

struct PendingChunk {
  std::string id;
  std::string note_id;
  std::string patient_id;
  std::string text_plain;
};

struct EmbeddedChunk {
  std::string id;
  std::string note_id;
  std::string patient_id;
  std::vector<float> embedding;
};

inline constexpr std::size_t kPendingChunkLimit = 512;
inline constexpr const char* kEmbeddingModelId = "AllMiniLML6V2";
inline constexpr const char* kEmbeddingModelVersion = "tolvarek-onnx-ort-1.24.3";

// The chunks still without an embedding, oldest first, at most 512.
domain::Result<std::vector<PendingChunk>, EmbeddingError> pending_chunks(const db::Database& db);
// Stores one chunk's vector; a chunk that no longer exists is logged and is no failure.
domain::Result<std::monostate, EmbeddingError> store_embedding(const db::Database& db, std::string_view chunk_id,
                                                               const std::vector<float>& vector);
// Every stored embedding, by ascending chunk id.
domain::Result<std::vector<EmbeddedChunk>, EmbeddingError> all_embedded_chunks(const db::Database& db);

// 4 bytes per element, little-endian IEEE-754 single precision, no header.
std::vector<unsigned char> embedding_to_blob(const std::vector<float>& vector);
// The reverse; 1 to 3 trailing bytes are ignored.
std::vector<float> embedding_from_blob(const std::vector<unsigned char>& blob);

}  // namespace tolvarek_desktop::services
