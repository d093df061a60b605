// Embedding one chunk with the test model: our tokenizer, padding, the model run and the pooling,
// against the floor of a bare ONNX Runtime Run on the same ids. Batches of 32 chunks of about 120
// French words, one model run as the encoder makes it (OnnxSentenceEncoder::kRunSize). With
// TOLVAREK_MINILM_DIR naming a folder that holds the real all-MiniLM-L6-v2 (model.onnx,
// tokenizer.json), BM_RealModel runs it too.
//
// The floor: the ids already made by our tokenizer and already padded into the three tensors, one
// run of the model through OnnxSession::run, which wraps the three tensors around those buffers,
// calls Run and reads the output's shape, and the output's release. It leaves out the tokenizer,
// the padding and the pooling: what the encoder adds.
// BM_EncoderOverFloor runs the floor and the encoder by turns on the same 32 chunks and on the very
// same session (same model, same options, same memory for the output), so both see the same load
// and the same caches, and reports the median of their per-round ratio. BM_EncoderOverFloorTwoSessions
// gives the floor a session of its own: each then finds its output evicted by the other's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "services/search/sentence_model/onnx_encoder.h"
#include "services/search/sentence_model/onnx_runtime.h"
#include "services/search/sentence_model/wordpiece_tokenizer.h"

using namespace tolvarek_desktop::services;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatch = ai::OnnxSentenceEncoder::kRunSize;
// Both sessions, the floor's and the encoder's, run on one thread.
constexpr int kThreads = 1;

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

// The floor's input: the chunks' ids, padded as the encoder pads them.
struct PaddedBatch {
  std::vector<std::int64_t> ids, mask, types;
  std::vector<std::int64_t> shape;
  std::vector<ai::OnnxSession::Int64Input> inputs() {
    return {{"input_ids", &ids, shape}, {"attention_mask", &mask, shape}, {"token_type_ids", &types, shape}};
  }
};

PaddedBatch pad(const ai::WordPieceTokenizer& tokenizer, const std::vector<std::string>& texts) {
  std::size_t seq = 0;
  std::vector<ai::Encoding> enc;
  for (const auto& t : texts) {
    enc.push_back(tokenizer.encode(t));
    seq = std::max(seq, enc.back().ids.size());
  }
  PaddedBatch p;
  p.ids.assign(texts.size() * seq, 0);
  p.mask.assign(texts.size() * seq, 0);
  p.types.assign(texts.size() * seq, 0);
  for (std::size_t b = 0; b < texts.size(); ++b) {
    std::copy(enc[b].ids.begin(), enc[b].ids.end(), p.ids.begin() + static_cast<std::ptrdiff_t>(b * seq));
    std::fill_n(p.mask.begin() + static_cast<std::ptrdiff_t>(b * seq), enc[b].ids.size(), 1);
  }
  p.shape = {static_cast<std::int64_t>(texts.size()), static_cast<std::int64_t>(seq)};
  return p;
}

// Floor: the ids already made, one Run on the padded batch.
void BM_BareOrtRun(benchmark::State& state) {
  auto l = load(test_model_dir());
  auto session = ai::OnnxSession::from_bytes(l.runtime, l.model, kThreads).value();
  auto batch = pad(*l.tokenizer, chunks());
  const auto inputs = batch.inputs();
  for (auto _ : state) {
    auto out = session->run(inputs, "last_hidden_state");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// The floor and the encoder by turns; counters in µs per chunk, and the median ratio.
void encoder_over_floor(benchmark::State& state, bool own_floor_session) {
  using Clock = std::chrono::steady_clock;
  auto l = load(test_model_dir());
  auto encoder =
      ai::OnnxSentenceEncoder::create(ai::OnnxSession::from_bytes(l.runtime, l.model, kThreads).value(), l.tokenizer)
          .value();
  std::unique_ptr<ai::OnnxSession> own;
  if (own_floor_session) own = ai::OnnxSession::from_bytes(l.runtime, l.model, kThreads).value();
  ai::OnnxSession* floor_session = own ? own.get() : &encoder->session();
  const auto texts = chunks();
  auto batch = pad(*l.tokenizer, texts);
  const auto inputs = batch.inputs();
  std::vector<double> ratios;
  double floor_total = 0;
  double encoder_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      auto out = floor_session->run(inputs, "last_hidden_state");
      benchmark::DoNotOptimize(out);
    }
    const auto t1 = Clock::now();
    {
      auto v = encoder->encode(texts);
      if (!v) state.SkipWithError(v.error().display().c_str());
      benchmark::DoNotOptimize(v);
    }
    const auto t2 = Clock::now();
    const double f = std::chrono::duration<double, std::micro>(t1 - t0).count();
    const double e = std::chrono::duration<double, std::micro>(t2 - t1).count();
    floor_total += f;
    encoder_total += e;
    ratios.push_back(e / f);
  }
  std::sort(ratios.begin(), ratios.end());
  const double rounds = static_cast<double>(state.iterations()) * static_cast<double>(kBatch);
  state.counters["floor_us"] = floor_total / rounds;
  state.counters["encoder_us"] = encoder_total / rounds;
  state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

void BM_EncoderOverFloor(benchmark::State& state) { encoder_over_floor(state, false); }
void BM_EncoderOverFloorTwoSessions(benchmark::State& state) { encoder_over_floor(state, true); }

void encode_bench(benchmark::State& state, const fs::path& dir) {
  auto l = load(dir);
  auto session = ai::OnnxSession::from_bytes(l.runtime, l.model, kThreads).value();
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

// The pooling alone, over one run's output, to tell where the overhead goes.
void BM_PoolingAlone(benchmark::State& state) {
  auto l = load(test_model_dir());
  auto session = ai::OnnxSession::from_bytes(l.runtime, l.model, kThreads).value();
  auto batch = pad(*l.tokenizer, chunks());
  auto out = session->run(batch.inputs(), "last_hidden_state").value();
  const auto seq = static_cast<std::size_t>(batch.shape[1]);
  const auto dim = static_cast<std::size_t>(out.shape[2]);
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBatch; ++b) {
      benchmark::DoNotOptimize(
          ai::mean_pool_normalized(out.data + b * seq * dim, seq, dim, batch.mask.data() + b * seq));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

}  // namespace

BENCHMARK(BM_EncoderOverFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncoderOverFloorTwoSessions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoolingAlone)->Unit(benchmark::kMicrosecond);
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
