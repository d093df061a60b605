// The vault of the search benchmarks: notes of French text cut into chunks, every chunk already
// holding a stored embedding (a random unit vector, as far from every meaning of the test model as
// unrelated texts are).
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/search/embedding_store.h"

namespace tolvarek_bench {

// A vault of n notes holds 5n chunks: 1,000 notes give 5,000 stored embeddings.
inline constexpr int kChunksPerNote = 5;

inline const char* const kSeedWords[] = {"angoisse",  "sommeil",  "travail", "famille", "deuil",  "colère",
                                         "enfance",   "rêve",     "mère",    "père",    "séance", "fatigue",
                                         "estime",    "couple",   "anxiété", "phobie",  "thème",  "conflit",
                                         "isolement", "souvenir", "corps"};

// `notes` patients, each with one session and its note of 5 chunks of about 120 words, in one
// transaction.
inline void fill_embedded_vault(const tolvarek_desktop::db::Database& handle, int notes) {
  auto c = handle.connection();
  // The write lock is taken up front and the whole fill is one commit; without it every insert
  // would be a transaction of its own.
  c->exec("BEGIN IMMEDIATE;");
  auto patient = c->prepare(
      "INSERT INTO patient (legacy_id, first_name, last_name, created_at, updated_at) VALUES (?1, 'Prénom', ?2, 'c', "
      "'u')");
  auto session = c->prepare(
      "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
      "payment_status, billing_status, currency, created_at, updated_at) VALUES (?1, ?2, '2025-01-01T10h00', 50, "
      "'in_person', 'follow_up', 'completed', 'unpaid', 'pending', 'EUR', 'c', 'u')");
  auto note = c->prepare(
      "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, 0, 'x', 'h', 'c', 'u')");
  // The literals 384 and 1.0 describe the vector built below, its length and its norm after the
  // division, so they change together with that code.
  auto chunk = c->prepare(
      "INSERT INTO note_chunk (legacy_id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at, "
      "embedding, embedding_model, embedding_model_version, embedding_dim, embedding_norm) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'c', 'u', ?6, ?7, ?8, 384, 1.0)");
  // A fixed seed makes repeated fills draw the same words and vectors with the same standard
  // library. Both come from this one engine, so an extra draw anywhere shifts everything after it.
  std::mt19937 rng(7);
  // Both bounds are inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kSeedWords) - 1);
  std::normal_distribution<float> gauss;
  for (int n = 0; n < notes; ++n) {
    patient.reset();
    patient.bind(1, "p" + std::to_string(n)).bind(2, "Nom" + std::to_string(n));
    patient.step();
    // Read before the next insert on this connection, which would replace it.
    const auto patient_id = c->last_insert_rowid();
    session.reset();
    session.bind(1, "s" + std::to_string(n)).bind(2, patient_id);
    session.step();
    const auto session_id = c->last_insert_rowid();
    note.reset();
    note.bind(1, "n" + std::to_string(n)).bind(2, session_id).bind(3, patient_id);
    note.step();
    const auto note_id = c->last_insert_rowid();
    for (int k = 0; k < kChunksPerNote; ++k) {
      std::string text;
      for (int w = 0; w < 120; ++w) {
        text += kSeedWords[pick(rng)];
        // Every twelfth word ends a sentence (w = 11, 23, up to 119), so 120 words make 10
        // sentences.
        text += w % 12 == 11 ? ". " : " ";
      }
      // Independent normal components, once scaled to length 1, point in a uniformly random
      // direction; in 384 dimensions two such vectors are nearly orthogonal, with a typical cosine
      // of about 0.05 in size.
      std::vector<float> v(384);
      float norm = 0;
      for (auto& x : v) {
        x = gauss(rng);
        norm += x * x;
      }
      // norm still holds the sum of squares here, so its root is taken.
      for (auto& x : v) x /= std::sqrt(norm);
      const auto blob = tolvarek_desktop::services::embedding_to_blob(v);
      chunk.reset();
      chunk.bind(1, "c" + std::to_string(n) + "-" + std::to_string(k)).bind(2, note_id).bind(3, patient_id);
      chunk.bind(4, std::int64_t{k}).bind(5, std::string_view(text));
      chunk.bind_blob(6, blob.data(), blob.size());
      chunk.bind(7, std::string_view(tolvarek_desktop::services::kEmbeddingModelId))
          .bind(8, std::string_view(tolvarek_desktop::services::kEmbeddingModelVersion));
      chunk.step();
    }
  }
  c->exec("COMMIT;");
}

}  // namespace tolvarek_bench
