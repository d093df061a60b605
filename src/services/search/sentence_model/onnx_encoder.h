#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/search/embedding.h"
#include "services/search/sentence_model/onnx_runtime.h"
#include "services/search/sentence_model/wordpiece_tokenizer.h"

namespace tolvarek_desktop::services::ai {

// The sentence model: WordPiece ids in, last_hidden_state out, mean-pooled over the attention mask
// and scaled to unit length. A text whose tokens all have zero vectors stays the zero vector.
class OnnxSentenceEncoder : public SentenceEncoder {
 public:
  // Texts per model run; a batch of the worker (up to 512) is cut into runs of this size so the
  // padded tensors stay small.
  static constexpr std::size_t kRunSize = 32;

  // Checks the model's inputs and outputs by name.
  static domain::Result<std::shared_ptr<OnnxSentenceEncoder>, std::string> create(
      std::unique_ptr<OnnxSession> session, std::shared_ptr<WordPieceTokenizer> tokenizer);

  domain::Result<Vectors, EmbeddingError> encode(const std::vector<std::string>& texts) override;
  // The model the encoder runs (the benchmark runs it bare, on the same session, as its floor).
  OnnxSession& session() { return *session_; }

 private:
  OnnxSentenceEncoder(std::unique_ptr<OnnxSession> session, std::shared_ptr<WordPieceTokenizer> tokenizer)
      : session_(std::move(session)), tokenizer_(std::move(tokenizer)) {}
  domain::Result<void, EmbeddingError> encode_run(const std::vector<std::string>& texts, std::size_t from,
                                                  std::size_t to, Vectors& out);

  std::unique_ptr<OnnxSession> session_;
  std::shared_ptr<WordPieceTokenizer> tokenizer_;
  // Kept from run to run (the provider serialises calls): the texts' ids end to end, each text's
  // token count, the normalised text, and the three padded tensors.
  std::vector<std::int64_t> flat_ids_;
  std::vector<std::size_t> lengths_;
  std::string scratch_;
  std::vector<std::int64_t> ids_;
  std::vector<std::int64_t> mask_;
  std::vector<std::int64_t> types_;
};

// Mean of the rows of `hidden` ([seq, dim]) where `mask` is 1, scaled to unit length; zero stays zero.
std::vector<float> mean_pool_normalized(const float* hidden, std::size_t seq, std::size_t dim,
                                        const std::int64_t* mask);

}  // namespace tolvarek_desktop::services::ai
