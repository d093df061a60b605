#include "services/search/sentence_model/onnx_encoder.h"

#include <algorithm>
#include <cmath>

namespace tolvarek_desktop::services::ai {

namespace {

constexpr const char* kOutput = "last_hidden_state";
const std::vector<std::string> kInputs = {"input_ids", "attention_mask", "token_type_ids"};

EmbeddingError generation(std::string message) { return {EmbeddingError::Kind::Generation, std::move(message)}; }

// The rows never overlap the sums (restrict), so the loop runs on vector registers, eight floats
// wide where the processor has AVX2. Additions only: the same sums on every path.
__attribute__((target_clones("avx2", "default"))) void add_eight_rows(float* __restrict sum, const float* const* rows,
                                                                      std::size_t dim) {
  const float* __restrict r0 = rows[0];
  const float* __restrict r1 = rows[1];
  const float* __restrict r2 = rows[2];
  const float* __restrict r3 = rows[3];
  const float* __restrict r4 = rows[4];
  const float* __restrict r5 = rows[5];
  const float* __restrict r6 = rows[6];
  const float* __restrict r7 = rows[7];
  for (std::size_t d = 0; d < dim; ++d) {
    float s = sum[d];
    s += r0[d];
    s += r1[d];
    s += r2[d];
    s += r3[d];
    s += r4[d];
    s += r5[d];
    s += r6[d];
    s += r7[d];
    sum[d] = s;
  }
}

}  // namespace

std::vector<float> mean_pool_normalized(const float* hidden, std::size_t seq, std::size_t dim,
                                        const std::int64_t* mask) {
  std::vector<float> out(dim, 0.0F);
  // Rows are added eight at a time, so each sum is loaded and stored once per eight rows rather than
  // once per row; every sum still takes its rows one by one in order, so the result is the same.
  constexpr std::size_t kGroup = 8;
  const float* rows[kGroup];
  std::size_t count = 0;
  std::size_t pending = 0;
  auto flush = [&] {
    float* sum = out.data();
    if (pending == kGroup) {
      add_eight_rows(sum, rows, dim);
    } else {
      for (std::size_t r = 0; r < pending; ++r) {
        const float* row = rows[r];
        for (std::size_t d = 0; d < dim; ++d) sum[d] += row[d];
      }
    }
    pending = 0;
  };
  for (std::size_t t = 0; t < seq; ++t) {
    if (mask[t] == 0) continue;
    ++count;
    rows[pending++] = hidden + t * dim;
    if (pending == kGroup) flush();
  }
  flush();
  if (count == 0) return out;
  // The mean's scale cancels in the normalisation: only the sum's length matters.
  double norm = 0.0;
  for (float v : out) norm += static_cast<double>(v) * v;
  norm = std::sqrt(norm);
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
    auto run = encode_run(texts, start, std::min(texts.size(), start + kRunSize), out);
    if (!run) return run.error();
  }
  return out;
}

domain::Result<void, EmbeddingError> OnnxSentenceEncoder::encode_run(const std::vector<std::string>& texts,
                                                                     std::size_t from, std::size_t to, Vectors& out) {
  const std::size_t batch = to - from;
  flat_ids_.clear();
  lengths_.clear();
  std::size_t seq = 0;
  for (std::size_t i = from; i < to; ++i) {
    lengths_.push_back(tokenizer_->encode_ids(texts[i], flat_ids_, scratch_));
    seq = std::max(seq, lengths_.back());
  }
  // Padding: id 0 with a zero mask, so pooling never sees it. Every token type is 0, and nothing
  // else is ever written there, so resizing keeps it zero.
  ids_.assign(batch * seq, 0);
  mask_.assign(batch * seq, 0);
  types_.resize(batch * seq, 0);
  const std::int64_t* source = flat_ids_.data();
  for (std::size_t b = 0; b < batch; ++b) {
    std::copy_n(source, lengths_[b], ids_.begin() + static_cast<std::ptrdiff_t>(b * seq));
    std::fill_n(mask_.begin() + static_cast<std::ptrdiff_t>(b * seq), lengths_[b], 1);
    source += lengths_[b];
  }
  const std::vector<std::int64_t> shape = {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(seq)};
  auto result = session_->run(
      {{"input_ids", &ids_, shape}, {"attention_mask", &mask_, shape}, {"token_type_ids", &types_, shape}}, kOutput);
  if (!result) return generation(result.error());
  const auto& hidden = result.value();
  if (hidden.shape.size() != 3 || hidden.shape[0] != shape[0] || hidden.shape[1] != shape[1] || hidden.shape[2] <= 0) {
    return generation("unexpected last_hidden_state shape");
  }
  const auto dim = static_cast<std::size_t>(hidden.shape[2]);
  for (std::size_t b = 0; b < batch; ++b) {
    out.push_back(mean_pool_normalized(hidden.data + b * seq * dim, seq, dim, mask_.data() + b * seq));
  }
  return {};
}

}  // namespace tolvarek_desktop::services::ai
