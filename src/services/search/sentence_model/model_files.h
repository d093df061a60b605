#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "domain/result.h"

namespace tolvarek_desktop::services::ai {

struct ModelFetchOptions {
  std::string base_url;  // files are at "<base_url>/<name>"; https, or http on this machine only
  std::string ca_file;   // tests' own certificate authority; empty: the system's
  std::size_t max_bytes = 200u * 1024 * 1024;
  long total_timeout_ms = 10 * 60 * 1000;
};

// One model file's bytes, checked against its SHA-256 pin (hex). The cached copy in `cache_dir` is
// used when it matches; a copy that does not is deleted and fetched again. A download that does
// not match is refused and never written. The bytes are hashed as read and handed on from memory,
// so what is loaded is what was checked.
domain::Result<std::vector<unsigned char>, std::string> load_pinned_file(const std::string& cache_dir,
                                                                         const std::string& name,
                                                                         const std::string& pin,
                                                                         const ModelFetchOptions& options);

}  // namespace tolvarek_desktop::services::ai
