/*
 * Runs one blocking GET on a fresh libcurl handle and gathers the body in memory. https_get sets
 * the handle up, then libcurl calls on_write for the pieces of the body; both share one Transfer
 * on the stack, which points to the caller's limits and callbacks and brings back the body and the
 * too_large flag. When the transfer ends, libcurl's code and that flag choose the FetchFailure
 * kind, or the body is moved into the response.
 */
#include "services/auth_http/https_fetch.h"

#include <curl/curl.h>

#include <mutex>

#include "build_info.h"
#include "services/auth_http/url.h"

namespace tolvarek_desktop::services::updater {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  std::vector<unsigned char> body;
  bool started = false;
  bool too_large = false;
};

// Both on_write and https_get call this, and `started` lets on_started run once per transfer.
// libcurl reports -1 for an unknown length, which reaches the callback as nullopt.
void announce_start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.options->on_started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.options->on_started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.started) {
    // The announced length is tested before on_started runs, so a body refused for its length is
    // not reported as started. `length > 0` keeps the -1 of an unknown length from becoming a huge
    // unsigned number.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t.options->max_bytes && length > 0 && static_cast<std::uint64_t>(length) > t.options->max_bytes) {
      t.too_large = true;
      return 0;
    }
    announce_start(t);
  }
  // Tested before the insert, so the body never grows past the limit: with max_bytes 10 and 8
  // bytes held, a piece of 4 is refused whole. A max_bytes of 0 means no limit. Returning less
  // than was offered makes libcurl stop with CURLE_WRITE_ERROR.
  if (t.options->max_bytes && t.body.size() + n > t.options->max_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body.insert(t.body.end(), reinterpret_cast<unsigned char*>(data), reinterpret_cast<unsigned char*>(data) + n);
  if (t.options->on_chunk && n) t.options->on_chunk(n);
  return n;
}

bool is_loopback_http(const std::string& url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed || parsed.value().scheme != "http") return false;
  const std::string& host = parsed.value().host;
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

std::variant<FetchResponse, FetchFailure> https_get(const std::string& url, const FetchOptions& options) {
  // libcurl's global set-up must run before the first handle is made; call_once makes concurrent
  // first callers wait for it.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* curl = curl_easy_init();
  if (!curl) return FetchFailure{FetchFailure::Kind::Transport, 0, "cannot start an HTTPS request"};
  Transfer t;
  t.curl = curl;
  t.options = &options;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const std::string user_agent = std::string("tolvarek/") + build_info::kVersion;
  curl_slist* headers = nullptr;
  if (!options.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  const bool plain_allowed = options.allow_loopback_http && is_loopback_http(url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // Without this an error page would arrive as an ordinary body with CURLE_OK.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  // libcurl keeps the pointer to this list, so it is freed only after the transfer.
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  if (options.total_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  // A transfer that stalls below 1 byte/s for a minute ends.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Read before the cleanup, which frees the handle that holds the status and the length.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) announce_start(t);  // an empty body still started
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (rc == CURLE_OK) return FetchResponse{status, std::move(t.body)};
  const std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_HTTP_RETURNED_ERROR:
      return FetchFailure{FetchFailure::Kind::Status, status,
                          "the server answered with status " + std::to_string(status)};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return FetchFailure{FetchFailure::Kind::Certificate, 0, "the server's certificate is not trusted: " + detail};
    case CURLE_PARTIAL_FILE:
      return FetchFailure{FetchFailure::Kind::Truncated, 0, "the transfer ended early: " + detail};
    // on_write causes this code by refusing a piece; too_large tells a size refusal from other
    // write failures, which fall through to Transport.
    case CURLE_WRITE_ERROR:
      if (t.too_large)
        return FetchFailure{FetchFailure::Kind::TooLarge, 0,
                            "the response is larger than " + std::to_string(options.max_bytes) + " bytes"};
      [[fallthrough]];
    default: return FetchFailure{FetchFailure::Kind::Transport, 0, detail};
  }
}

}  // namespace tolvarek_desktop::services::updater
