/*
 * Turns texts into sentence vectors, in the order given. encode() tokenizes them in groups of at
 * most kRunSize, encode_run() pads a group to a rectangle and runs the model, and the pooling
 * reduces each text's token rows to one vector of length 1. create() checks the model's input and
 * output names beforehand, because the runs use fixed ones. The first failing group fails the
 * whole call.
 */
#include "services/ai/onnx_encoder.h"

#include <algorithm>
#include <cmath>

namespace tolvarek_desktop::services::ai {

namespace {

constexpr const char* kOutput = "last_hidden_state";
const std::vector<std::string> kInputs = {"input_ids", "attention_mask", "token_type_ids"};

EmbeddingError generation(std::string message) { return {EmbeddingError::Kind::Generation, std::move(message)}; }

}  // namespace

// Sums the rows whose mask is set, then scales the sum to length 1. Rows (3, 0) and (3, 8) sum to
// (6, 8) with length 10 and give (0.6, 0.8).
std::vector<float> mean_pool_normalized(const float* hidden, std::size_t seq, std::size_t dim,
                                        const std::int64_t* mask) {
  std::vector<float> out(dim, 0.0F);
  std::size_t count = 0;
  for (std::size_t t = 0; t < seq; ++t) {
    if (mask[t] == 0) continue;
    ++count;
    const float* row = hidden + t * dim;
    for (std::size_t d = 0; d < dim; ++d) out[d] += row[d];
  }
  // With every position masked the result is the zero vector.
  if (count == 0) return out;
  // The mean's scale cancels in the normalisation: only the sum's length matters.
  double norm = 0.0;
  // Summed in double, where the square of a large float does not overflow.
  for (float v : out) norm += static_cast<double>(v) * v;
  norm = std::sqrt(norm);
  // A zero sum has no direction, and a NaN or infinity in the rows would spread through the
  // scaling; both give the zero vector.
  if (norm <= 0.0 || !std::isfinite(norm)) {
    std::fill(out.begin(), out.end(), 0.0F);
    return out;
  }
  const auto scale = static_cast<float>(1.0 / norm);
  for (auto& v : out) v *= scale;
  return out;
}

domain::Result<std::shared_ptr<OnnxSentenceEncoder>, std::string> OnnxSentenceEncoder::create(
    std::unique_ptr<OnnxSession> session, std::shared_ptr<WordPieceTokenizer> tokenizer) {
  auto inputs = session->input_names();
  // Sorting both lists lets the model name its inputs in any order, while a missing or extra one
  // is still refused.
  std::sort(inputs.begin(), inputs.end());
  auto wanted = kInputs;
  std::sort(wanted.begin(), wanted.end());
  if (inputs != wanted) return std::string("the model's inputs are not input_ids, attention_mask, token_type_ids");
  const auto& outputs = session->output_names();
  if (std::find(outputs.begin(), outputs.end(), kOutput) == outputs.end()) {
    return std::string("the model has no last_hidden_state output");
  }
  return std::shared_ptr<OnnxSentenceEncoder>(new OnnxSentenceEncoder(std::move(session), std::move(tokenizer)));
}

domain::Result<Vectors, EmbeddingError> OnnxSentenceEncoder::encode(const std::vector<std::string>& texts) {
  Vectors out;
  out.reserve(texts.size());
  for (std::size_t start = 0; start < texts.size(); start += kRunSize) {
    std::vector<Encoding> encodings;
    for (std::size_t i = start; i < std::min(texts.size(), start + kRunSize); ++i) {
      encodings.push_back(tokenizer_->encode(texts[i]));
    }
    auto run = encode_run(encodings);
    if (!run) return run.error();
    for (auto& v : run.value()) out.push_back(std::move(v));
  }
  return out;
}

domain::Result<Vectors, EmbeddingError> OnnxSentenceEncoder::encode_run(const std::vector<Encoding>& encodings) {
  const std::size_t batch = encodings.size();
  std::size_t seq = 0;
  // The longest text sets the row length. Texts of 3 and 5 tokens give 2 rows of 5, and the first
  // row's mask reads 1, 1, 1, 0, 0.
  for (const auto& e : encodings) seq = std::max(seq, e.ids.size());
  // Padding: id 0 with a zero mask, so pooling never sees it.
  std::vector<std::int64_t> ids(batch * seq, 0);
  std::vector<std::int64_t> mask(batch * seq, 0);
  std::vector<std::int64_t> types(batch * seq, 0);
  for (std::size_t b = 0; b < batch; ++b) {
    const auto& e = encodings[b];
    std::copy(e.ids.begin(), e.ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(b * seq));
    std::copy(e.type_ids.begin(), e.type_ids.end(), types.begin() + static_cast<std::ptrdiff_t>(b * seq));
    std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(b * seq), e.ids.size(), 1);
  }
  const std::vector<std::int64_t> shape = {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(seq)};
  auto result = session_->run(
      {{"input_ids", &ids, shape}, {"attention_mask", &mask, shape}, {"token_type_ids", &types, shape}}, kOutput);
  if (!result) return generation(result.error());
  const auto& hidden = result.value();
  // The pooling walks the raw data by these sizes, so a different batch or sequence length would
  // make it read the wrong rows or past the end.
  if (hidden.shape.size() != 3 || hidden.shape[0] != shape[0] || hidden.shape[1] != shape[1] || hidden.shape[2] <= 0) {
    return generation("unexpected last_hidden_state shape");
  }
  const auto dim = static_cast<std::size_t>(hidden.shape[2]);
  Vectors out;
  out.reserve(batch);
  for (std::size_t b = 0; b < batch; ++b) {
    // With 5 positions and 4 values each, the second text's rows start at value 20 and its mask at
    // entry 5.
    out.push_back(mean_pool_normalized(hidden.data + b * seq * dim, seq, dim, mask.data() + b * seq));
  }
  return out;
}

}  // namespace tolvarek_desktop::services::ai
