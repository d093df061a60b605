#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "domain/result.h"
#include "services/search/embedding.h"

namespace tolvarek_desktop::services::ai {

// The SHA-256 pins of the model files, from "model.onnx=<hex>,tokenizer.json=<hex>"
// (TOLVAREK_MODEL_SHA256). Nothing when the text is absent or malformed.
std::optional<std::map<std::string, std::string>> parse_model_pins(const std::string& text);

// Whether this build (or its environment) names a model source: the pins of the model files. A
// build without them never loads a model, so search by meaning is not offered at all.
bool model_source_configured();

struct ModelFetchOptions;
class OnnxRuntime;

// The tokenizer and model from `cache_dir` (fetched first when missing or not matching their pins)
// as one sentence encoder.
domain::Result<std::shared_ptr<SentenceEncoder>, std::string> load_sentence_model(
    const std::string& cache_dir, const std::map<std::string, std::string>& pins, const ModelFetchOptions& options,
    const std::shared_ptr<const OnnxRuntime>& runtime);

// The process-wide embedding model behind a provider, loaded on first use from `cache_dir`
// ("<data dir>/models"; a relative directory is refused so that nothing is loaded from the
// working directory). The files come from TOLVAREK_MODEL_BASE_URL (default: the build setting).
// Without pins loading fails closed with "model files are not pinned". A
// failed load leaves nothing behind and is tried again on the next call.
domain::Result<std::shared_ptr<EmbeddingProvider>, EmbeddingError> create_embedding_provider(
    const std::string& cache_dir);

}  // namespace tolvarek_desktop::services::ai
