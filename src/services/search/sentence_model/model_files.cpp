/*
 * Delivers a model file's bytes only when their SHA-256 equals the pin given by the caller. The
 * cache directory is tried first; a copy that is missing, unreadable or different leads to a
 * download, which must pass the same check before it is stored and returned. Failures come back as
 * text, except that a failed cache write is only logged.
 */
#include "services/search/sentence_model/model_files.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <variant>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "runtime/file_io.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services::ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "embedding";

std::string hex_sha256(const std::vector<unsigned char>& bytes) { return crypto::hex_encode(crypto::sha256(bytes)); }

// The pin is lowercased first, so its letter case does not matter when it is compared with the hex
// digest.
bool matches_pin(const std::vector<unsigned char>& bytes, const std::string& pin) {
  std::string lower = pin;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return crypto::constant_time_equal(hex_sha256(bytes), lower);
}

}  // namespace

domain::Result<std::vector<unsigned char>, std::string> load_pinned_file(const std::string& cache_dir,
                                                                         const std::string& name,
                                                                         const std::string& pin,
                                                                         const ModelFetchOptions& options) {
  // A relative path would make the cache depend on the process's working directory, so it is
  // refused like an empty one.
  if (cache_dir.empty() || !fs::path(cache_dir).is_absolute())
    return std::string("model cache directory is not available");
  const fs::path path = fs::path(cache_dir) / name;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    // A read that throws is treated like a wrong digest: the file is removed and fetched again. An
    // empty file is refused whatever the pin.
    try {
      auto cached = runtime::read_small_file(path, options.max_bytes);
      if (!cached.bytes.empty() && matches_pin(cached.bytes, pin)) return std::move(cached.bytes);
    } catch (const std::system_error&) {
    }
    TLOG_WARN(kTarget, "cached model file does not match its pin, fetching it again", {"file", name});
    fs::remove(path, ec);
  }

  // Checked only after the cache has failed, so a good cached copy works with no address
  // configured.
  if (options.base_url.empty()) return std::string("model download address is not configured");
  // Trailing slashes are cut so that exactly one joins the parts: "models//" and "a.bin" give
  // "models/a.bin".
  std::string url = options.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/" + name;
  updater::FetchOptions fetch;
  fetch.ca_file = options.ca_file;
  // The same trust as the application's other clients (apply_tls_trust): SSL_CERT_FILE when set.
  if (fetch.ca_file.empty()) {
    if (auto file = runtime::text_env("SSL_CERT_FILE")) fetch.ca_file = *file;
  }
  fetch.max_bytes = options.max_bytes;
  fetch.total_timeout_ms = options.total_timeout_ms;
  fetch.allow_loopback_http = true;
  TLOG_INFO(kTarget, "downloading model file", {"file", name});
  auto fetched = updater::https_get(url, fetch);
  if (auto* failure = std::get_if<updater::FetchFailure>(&fetched)) {
    return "cannot download " + name + ": " + failure->message;
  }
  auto body = std::move(std::get<updater::FetchResponse>(fetched).body);
  // This must stay ahead of the write below, so that bytes with another digest are never stored in
  // the cache.
  if (!matches_pin(body, pin)) return "downloaded " + name + " does not match its pin";

  // Errors from creating the directory or setting its mode are not reported, since the verified
  // bytes can be returned without a cache.
  fs::create_directories(cache_dir, ec);
  ::chmod(cache_dir.c_str(), 0700);
  try {
    runtime::write_atomic(path, body);
  } catch (const std::system_error& e) {
    // The checked bytes are still good for this run; the next start downloads them again.
    TLOG_WARN(kTarget, "cannot cache model file", {"file", name}, {"error", std::string(e.what())});
  }
  return body;
}

}  // namespace tolvarek_desktop::services::ai
