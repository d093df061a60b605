/*
 * Parses the model pins and hands out embedding providers that share one process-wide encoder. A
 * request with no encoder in place checks the cache directory first and then the pins, and each
 * failure is both logged and returned as a ModelInit error. Nothing about a failure is remembered,
 * so the next call runs the checks again.
 */
#include "services/ai/model_provider.h"

#include <filesystem>
#include <mutex>

#include "logging/log.h"
#include "runtime/env.h"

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

// One bad item refuses the whole text. Names other than the two required ones are kept, and for a
// repeated name the last pin wins.
std::optional<std::map<std::string, std::string>> parse_model_pins(const std::string& text) {
  std::map<std::string, std::string> pins;
  std::size_t start = 0;
  // The "<=" gives a trailing comma one more, empty item, which has no "=" and is refused; empty
  // text fails the same way. After the last real item start is size + 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    const auto eq = item.find('=');
    if (eq == std::string::npos || !is_hex64(item.substr(eq + 1))) return std::nullopt;
    pins[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  if (pins.count("model.onnx") == 0 || pins.count("tokenizer.json") == 0) return std::nullopt;
  return pins;
}

domain::Result<std::shared_ptr<EmbeddingProvider>, EmbeddingError> create_embedding_provider(
    const std::string& cache_dir) {
  static std::mutex cell_mutex;
  static std::shared_ptr<SentenceEncoder> cell;
  // Held for the whole call, so concurrent first callers go through the checks one at a time.
  std::lock_guard lock(cell_mutex);
  if (cell) return std::make_shared<EmbeddingProvider>(cell);

  if (cache_dir.empty() || !std::filesystem::path(cache_dir).is_absolute()) {
    TLOG_ERROR(kTarget, "model init failed", {"error", std::string("model cache directory is not available")});
    return model_init("model cache directory is not available");
  }
  const auto pins_text = runtime::text_env("TOLVAREK_MODEL_SHA256");
  const auto pins = pins_text ? parse_model_pins(*pins_text) : std::nullopt;
  if (!pins) {
    TLOG_ERROR(kTarget, "model init failed", {"error", std::string("model files are not pinned")});
    return model_init("model files are not pinned");
  }
  // The ONNX Runtime encoder is not part of this build yet: fail closed, search by words goes on.
  TLOG_ERROR(kTarget, "model init failed", {"error", std::string("ONNX Runtime is not available")});
  return model_init("ONNX Runtime is not available");
}

}  // namespace tolvarek_desktop::services::ai
