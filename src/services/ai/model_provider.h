#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "domain/result.h"
#include "services/embedding.h"

namespace tolvarek_desktop::services::ai {

// The SHA-256 pins of the model files, from "model.onnx=<hex>,tokenizer.json=<hex>"
// (TOLVAREK_MODEL_SHA256). Nothing when the text is absent or malformed.
std::optional<std::map<std::string, std::string>> parse_model_pins(const std::string& text);

// The process-wide embedding model behind a provider, loaded on first use from `cache_dir`
// ("<data dir>/models"; a relative directory is refused so that nothing is loaded from the
// working directory). Without pins loading fails closed with "model files are not pinned". A
// failed load leaves nothing behind and is tried again on the next call.
domain::Result<std::shared_ptr<EmbeddingProvider>, EmbeddingError> create_embedding_provider(
    const std::string& cache_dir);

}  // namespace tolvarek_desktop::services::ai
