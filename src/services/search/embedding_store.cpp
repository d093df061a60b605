/*
 * Reads and writes the embedding columns of note_chunk and converts vectors to and from the bytes
 * kept there. A NULL embedding is what marks a chunk as pending: pending_chunks selects on it,
 * store_embedding ends it, and all_embedded_chunks reads the rest. Each query runs through
 * on_connection, which turns database exceptions into EmbeddingError values, so callers test a
 * result instead of catching.
 */
#include "services/search/embedding_store.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "database/row_reads.h"
#include "logging/log.h"

namespace tolvarek_desktop::services {

namespace {

constexpr const char* kTarget = "embedding";

// Takes a connection for the length of one piece of work and gives back its result. The two
// database exception types become errors of kind Database; other exceptions pass through to the
// caller.
template <typename T, typename F>
domain::Result<T, EmbeddingError> on_connection(const db::Database& db, F work) {
  try {
    auto conn = db.connection();
    return work(*conn);
  } catch (const db::DatabaseError& e) {
    return EmbeddingError(EmbeddingError::Kind::Database, e.display());
  } catch (const db::SqlError& e) {
    return EmbeddingError(EmbeddingError::Kind::Database, e.what());
  }
}

}  // namespace

std::string EmbeddingError::display() const {
  switch (kind_) {
    case Kind::ModelInit: return "model initialization failed: " + message_;
    case Kind::Generation: return "embedding generation failed: " + message_;
    case Kind::Database: return "database error: " + message_;
  }
  // Reached only by a value outside the enum. Without a default case in the switch, a compiler can
  // warn when a new Kind has no text.
  return message_;
}

std::vector<unsigned char> embedding_to_blob(const std::vector<float>& vector) {
  std::vector<unsigned char> out;
  out.reserve(vector.size() * 4);
  for (float v : vector) {
    // The bytes are cut from the value by shifts rather than copied from memory, so the order is
    // the same on any host. 1.0F has the bits 0x3F800000 and is written as 00 00 80 3F.
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((bits >> (8 * i)) & 0xFFU));
  }
  return out;
}

std::vector<float> embedding_from_blob(const std::vector<unsigned char>& blob) {
  std::vector<float> out;
  out.reserve(blob.size() / 4);
  // Testing i + 4 against the size keeps the inner loop within the blob: 10 bytes give the floats
  // at 0 and 4, and the last 2 bytes are left since 8 + 4 exceeds 10.
  for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i + b]) << (8 * b);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

// Nothing is marked as taken by this read: until a vector is stored for them, the same chunks come
// back on the next call.
domain::Result<std::vector<PendingChunk>, EmbeddingError> pending_chunks(const db::Database& db) {
  return on_connection<std::vector<PendingChunk>>(db, [](db::Connection& conn) {
    auto st = conn.prepare(
        "SELECT CAST(id AS TEXT) AS id, CAST(note_id AS TEXT) AS note_id, CAST(patient_id AS TEXT) AS patient_id, "
        "text_plain FROM note_chunk WHERE embedding IS NULL ORDER BY created_at ASC LIMIT 512");
    const auto [id, note_id, patient_id, text] = db::column_indexes(st, "id", "note_id", "patient_id", "text_plain");
    std::vector<PendingChunk> out;
    while (st.step()) {
      out.push_back({st.column_text(id), st.column_text(note_id), st.column_text(patient_id), st.column_text(text)});
    }
    return out;
  });
}

domain::Result<std::monostate, EmbeddingError> store_embedding(const db::Database& db, std::string_view chunk_id,
                                                               const std::vector<float>& vector) {
  // An owned copy, used by the statement inside the lambda and by the log line after it.
  const std::string id(chunk_id);
  auto done = on_connection<std::monostate>(db, [&](db::Connection& conn) {
    const auto blob = embedding_to_blob(vector);
    float sum = 0.0F;
    // The norm is the Euclidean length, summed in single precision and widened for the column: {3,
    // 4} gives 25, then 5.0. An empty vector gives 0.
    for (float v : vector) sum += v * v;
    const double norm = static_cast<double>(std::sqrt(sum));
    auto st = conn.prepare(
        "UPDATE note_chunk SET embedding = ?1, embedding_model = ?2, embedding_model_version = ?3, "
        "embedding_dim = 384, embedding_norm = ?4, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE id = CAST(?5 AS INTEGER)");
    // An empty vector is stored as an empty blob, not NULL, so the chunk leaves the pending list.
    static const unsigned char kNothing = 0;
    // data() may be null for an empty vector, so the address of a real byte is bound with length
    // 0.
    st.bind_blob(1, blob.empty() ? &kNothing : blob.data(), blob.size())
        .bind(2, std::string_view(kEmbeddingModelId))
        .bind(3, std::string_view(kEmbeddingModelVersion))
        .bind(4, norm)
        .bind(5, std::string_view(id));
    st.step();
    // No row matched the id, for example because the chunk was deleted while its text was being
    // embedded. The call still succeeds, so the remaining chunks of a batch go on.
    if (conn.changes() == 0) TLOG_WARN(kTarget, "store_embedding: chunk not found", {"chunk_id", id});
    return std::monostate{};
  });
  if (!done) TLOG_ERROR(kTarget, "store_embedding failed", {"chunk_id", id}, {"error", done.error().message()});
  return done;
}

domain::Result<std::vector<EmbeddedChunk>, EmbeddingError> all_embedded_chunks(const db::Database& db) {
  return on_connection<std::vector<EmbeddedChunk>>(db, [](db::Connection& conn) {
    auto st = conn.prepare(
        "SELECT CAST(id AS TEXT) AS id, CAST(note_id AS TEXT) AS note_id, CAST(patient_id AS TEXT) AS patient_id, "
        "embedding FROM note_chunk WHERE embedding IS NOT NULL ORDER BY id ASC");
    const auto [id, note_id, patient_id, embedding] =
        db::column_indexes(st, "id", "note_id", "patient_id", "embedding");
    std::vector<EmbeddedChunk> out;
    while (st.step()) {
      if (st.column_type(embedding) != db::Statement::ValueType::Blob) {
        // Caught by on_connection above, so one value of the wrong type fails the whole read with
        // a Database error rather than leaving that chunk out.
        throw db::SqlError(20, "Invalid column type at index: " + std::to_string(embedding) + ", name: embedding");
      }
      out.push_back({st.column_text(id), st.column_text(note_id), st.column_text(patient_id),
                     embedding_from_blob(st.column_blob(embedding))});
    }
    return out;
  });
}

}  // namespace tolvarek_desktop::services
