/*
 * Turns a text of file hashes and a cache directory into one sentence encoder shared by the whole
 * process. The pins come from the environment or else the build setting; create_embedding_provider
 * parses them, loads ONNX Runtime and hands both to load_sentence_model, which builds the
 * tokenizer and session from checked bytes. The encoder stays in a static cell behind a mutex, so
 * later calls only wrap it in a new provider.
 */
#include "services/search/sentence_model/model_provider.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "build_info.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "services/search/sentence_model/model_files.h"
#include "services/search/sentence_model/onnx_encoder.h"
#include "services/search/sentence_model/onnx_runtime.h"
#include "services/search/sentence_model/wordpiece_tokenizer.h"

namespace tolvarek_desktop::services::ai {

namespace {

constexpr const char* kTarget = "embedding";

bool is_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

EmbeddingError model_init(std::string message) { return {EmbeddingError::Kind::ModelInit, std::move(message)}; }

}  // namespace

// Each comma-separated item must be a name, '=' and 64 hex digits, so an empty text or a trailing
// comma yields an empty item and the whole text is refused. If a name is repeated its last hash
// wins; names beyond the two required ones are kept.
std::optional<std::map<std::string, std::string>> parse_model_pins(const std::string& text) {
  std::map<std::string, std::string> pins;
  std::size_t start = 0;
  while (start <= text.size()) {
    // For the last item find gives npos, which min turns into the text's length; start then
    // becomes size + 1 and ends the loop.
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    const auto eq = item.find('=');
    // npos has to be tested first: npos + 1 wraps to 0, and substr would then give the whole item.
    if (eq == std::string::npos || !is_hex64(item.substr(eq + 1))) return std::nullopt;
    pins[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  if (pins.count("model.onnx") == 0 || pins.count("tokenizer.json") == 0) return std::nullopt;
  return pins;
}

std::string model_base_url() {
  if (auto v = runtime::text_env("TOLVAREK_MODEL_BASE_URL")) return *v;
  return build_info::kModelBaseUrl;
}

std::optional<std::string> model_pins_text() {
  if (auto v = runtime::text_env("TOLVAREK_MODEL_SHA256")) return v;
  if (*build_info::kModelSha256) return std::string(build_info::kModelSha256);
  return std::nullopt;
}

bool model_source_configured() {
  const auto pins = model_pins_text();
  return pins && !pins->empty();
}

domain::Result<std::shared_ptr<SentenceEncoder>, std::string> load_sentence_model(
    const std::string& cache_dir, const std::map<std::string, std::string>& pins, const ModelFetchOptions& options,
    const std::shared_ptr<const OnnxRuntime>& runtime) {
  // pins.at throws on a missing name, so the map must hold both names, as parse_model_pins
  // ensures. A tokenizer that fails ends the load before the model is read or fetched.
  auto tokenizer_bytes = load_pinned_file(cache_dir, "tokenizer.json", pins.at("tokenizer.json"), options);
  if (!tokenizer_bytes) return tokenizer_bytes.error();
  auto tokenizer = WordPieceTokenizer::from_json(
      std::string_view(reinterpret_cast<const char*>(tokenizer_bytes.value().data()), tokenizer_bytes.value().size()));
  if (!tokenizer) return tokenizer.error();
  auto model_bytes = load_pinned_file(cache_dir, "model.onnx", pins.at("model.onnx"), options);
  if (!model_bytes) return model_bytes.error();
  // hardware_concurrency may return 0 when the count is unknown, which the lower bound turns into
  // 1 thread; 6 processors give 3 threads, 16 give 4.
  const int threads = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency() / 2, 1, 4));
  auto session = OnnxSession::from_bytes(runtime, model_bytes.value(), threads);
  if (!session) return "cannot load model.onnx: " + session.error();
  auto encoder = OnnxSentenceEncoder::create(std::move(session).value(), std::move(tokenizer).value());
  if (!encoder) return encoder.error();
  return std::shared_ptr<SentenceEncoder>(std::move(encoder).value());
}

domain::Result<std::shared_ptr<EmbeddingProvider>, EmbeddingError> create_embedding_provider(
    const std::string& cache_dir) {
  static std::mutex cell_mutex;
  static std::shared_ptr<SentenceEncoder> cell;
  // Held for the whole load, download included, so callers arriving meanwhile wait and then find
  // the cell filled instead of loading a second model.
  std::lock_guard lock(cell_mutex);
  if (cell) {
    TLOG_WARN(kTarget, "get_or_init: model already initialized — cache_dir argument ignored", {"cache_dir", cache_dir});
    return std::make_shared<EmbeddingProvider>(cell);
  }
  TLOG_INFO(kTarget, "LocalEmbeddingProvider::get_or_init called", {"cache_dir", cache_dir});

  auto fail = [](const std::string& message) {
    TLOG_ERROR(kTarget, "model init failed", {"error", message});
    return model_init(message);
  };
  if (cache_dir.empty() || !std::filesystem::path(cache_dir).is_absolute()) {
    return fail("model cache directory is not available");
  }
  const auto pins_text = model_pins_text();
  const auto pins = pins_text ? parse_model_pins(*pins_text) : std::nullopt;
  if (!pins) return fail("model files are not pinned");

  TLOG_INFO(kTarget, "initializing model (first time)", {"model", std::string("AllMiniLML6V2")});
  const auto start = std::chrono::steady_clock::now();
  auto runtime = OnnxRuntime::load();
  if (!runtime) return fail(runtime.error());
  ModelFetchOptions options;
  options.base_url = model_base_url();
  auto loaded = load_sentence_model(cache_dir, *pins, options, runtime.value());
  if (!loaded) return fail(loaded.error());
  // Set only after every step has succeeded; after a failure the cell is still null, so the next
  // call starts again.
  cell = std::move(loaded).value();
  TLOG_INFO(
      kTarget, "model initialized",
      {"elapsed_ms",
       static_cast<std::int64_t>(
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count())});
  return std::make_shared<EmbeddingProvider>(cell);
}

}  // namespace tolvarek_desktop::services::ai
