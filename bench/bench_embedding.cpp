// Embedding one chunk with the test model: our tokenizer, padding, the model run and the pooling,
// against the floor of a bare ONNX Runtime Run on the same ids. Batches of 32 chunks of about 120
// French words, as the embedding worker sends them. With TOLVAREK_MINILM_DIR naming a folder that
// holds the real all-MiniLM-L6-v2 (model.onnx, tokenizer.json), BM_RealModel runs it too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "services/ai/onnx_encoder.h"
#include "services/ai/onnx_runtime.h"
#include "services/ai/wordpiece_tokenizer.h"

using namespace tolvarek_desktop::services;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatch = 32;

const char* const kWords[] = {"angoisse", "sommeil", "travail", "famille", "deuil",    "colère",   "enfance",
                              "rêve",     "mère",    "père",    "séance",  "fatigue",  "estime",   "couple",
                              "anxiété",  "phobie",  "l'école", "conflit", "Jean-Luc", "souvenir", "14:30"};

std::vector<std::string> chunks() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::vector<std::string> out(kBatch);
  for (auto& text : out) {
    for (int w = 0; w < 120; ++w) {
      text += kWords[pick(rng)];
      text += w % 12 == 11 ? ". " : " ";
    }
  }
  return out;
}

std::vector<unsigned char> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path test_model_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("bench-embedding-" + std::to_string(::getpid()));
    const std::string cmd = std::string("/usr/bin/python3 '") + TOLVAREK_SOURCE_DIR +
                            "/tests/model/make_test_model.py' '" + d.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

struct Loaded {
  std::shared_ptr<const ai::OnnxRuntime> runtime;
  std::shared_ptr<ai::WordPieceTokenizer> tokenizer;
  std::vector<unsigned char> model;
};

Loaded load(const fs::path& dir) {
  Loaded l;
  l.runtime = ai::OnnxRuntime::load().value();
  const auto json = read(dir / "tokenizer.json");
  l.tokenizer = ai::WordPieceTokenizer::from_json(std::string(json.begin(), json.end())).value();
  l.model = read(dir / "model.onnx");
  return l;
}

// Floor: the ids already made, one Run on the padded batch.
void BM_BareOrtRun(benchmark::State& state) {
  auto l = load(test_model_dir());
  auto session = ai::OnnxSession::from_bytes(l.runtime, l.model, 1).value();
  const auto texts = chunks();
  std::size_t seq = 0;
  std::vector<ai::Encoding> enc;
  for (const auto& t : texts) {
    enc.push_back(l.tokenizer->encode(t));
    seq = std::max(seq, enc.back().ids.size());
  }
  std::vector<std::int64_t> ids(kBatch * seq, 0), mask(kBatch * seq, 0), types(kBatch * seq, 0);
  for (std::size_t b = 0; b < kBatch; ++b) {
    std::copy(enc[b].ids.begin(), enc[b].ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(b * seq));
    std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(b * seq), enc[b].ids.size(), 1);
  }
  const std::vector<std::int64_t> shape = {static_cast<std::int64_t>(kBatch), static_cast<std::int64_t>(seq)};
  for (auto _ : state) {
    auto out =
        session->run({{"input_ids", &ids, shape}, {"attention_mask", &mask, shape}, {"token_type_ids", &types, shape}},
                     "last_hidden_state");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

void encode_bench(benchmark::State& state, const fs::path& dir) {
  auto l = load(dir);
  auto session = ai::OnnxSession::from_bytes(l.runtime, l.model, 1).value();
  auto encoder = ai::OnnxSentenceEncoder::create(std::move(session), l.tokenizer).value();
  const auto texts = chunks();
  for (auto _ : state) {
    auto v = encoder->encode(texts);
    if (!v) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// Tokenizer, padding, Run and pooling: what a chunk costs through the encoder.
void BM_EncoderTestModel(benchmark::State& state) { encode_bench(state, test_model_dir()); }

// The tokenizer alone, to tell where the overhead goes.
void BM_TokenizerAlone(benchmark::State& state) {
  auto l = load(test_model_dir());
  const auto texts = chunks();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(l.tokenizer->encode(t));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

}  // namespace

BENCHMARK(BM_BareOrtRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncoderTestModel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TokenizerAlone)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (const char* real = std::getenv("TOLVAREK_MINILM_DIR"); real && *real) {
    const fs::path dir = real;
    benchmark::RegisterBenchmark("BM_RealModel", [dir](benchmark::State& s) {
      encode_bench(s, dir);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(fs::temp_directory_path() / ("bench-embedding-" + std::to_string(::getpid())));
  return 0;
}
