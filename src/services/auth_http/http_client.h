#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvarek_desktop::services {

// One part of a multipart/form-data body. `filename` empty: a plain field.
struct MultipartPart {
  std::string name;
  std::string data;
  std::string filename;
  std::string content_type;
  // When set, the part's content instead of `data`: a large document is streamed from one copy
  // for every attempt of a request.
  std::shared_ptr<const std::string> shared_data;
};

// A request to the online service, built afresh for every attempt.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, sent instead of `body` without being copied (a backup of gigabytes); the
  // bytes must outlive the request.
  std::span<const unsigned char> body_view;
  // When not empty, the body is this file's content, read as it is sent (a backup container is
  // never held in memory); it must not change while the request runs.
  std::string body_file;
  // When not empty, the answer's body is written to this file as it arrives (created 0600 or
  // emptied first) instead of into `HttpResponse::body`: a download of gigabytes is never held in
  // memory. `max_response_bytes` still bounds it. When no whole answer arrives the file is removed.
  std::string response_file;
  // When not empty the body is multipart/form-data made of these parts, and `body` is ignored.
  std::vector<MultipartPart> multipart;
  // The largest answer body this request takes. A longer one, announced or received, ends the
  // exchange with an error; an announced length is reserved only up to this.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;

  // Enough for every answer of the online service's API; downloads of files say their own.
  static constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{16} << 20;

  static HttpRequest get(std::string url);
  // The value serialised as the body, content type application/json.
  static HttpRequest post_json(std::string url, const nlohmann::json& value);
  // application/x-www-form-urlencoded with `form_encode`.
  static HttpRequest post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);
  static HttpRequest post_multipart(std::string url, std::vector<MultipartPart> parts);

  HttpRequest& header(std::string name, std::string value);
  // The first header of that name (case-insensitive), if any.
  const std::string* find_header(std::string_view name) const;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* find_header(std::string_view name) const;
};

// application/x-www-form-urlencoded as browsers write it: ASCII letters, digits and "*-._" kept, a
// space as "+", every other byte as %XX in upper case; pairs joined with "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The TLS trust of every client of the online service: the system's roots, or the PEM file named
// by SSL_CERT_FILE when that is set and not empty. Takes a CURL easy handle.
void apply_tls_trust(void* curl_easy_handle);

// The HTTP client of the online service over libcurl: https only, redirects never followed (a 3xx
// is an answer like any other), peers and host names verified. Connections, TLS sessions and
// name lookups are shared by every request of one client; requests may run on many threads at once.
class HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds total_timeout{30000};  // the whole exchange; 0: none
  };

  HttpClient() : HttpClient(Options{}) {}
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const Options& options() const { return options_; }

  // The answer whatever its status, or the transport's error text when none arrived (refused
  // connection, TLS failure, time-out, a scheme other than https, a body longer than the request
  // accepts).
  std::variant<HttpResponse, std::string> perform(const HttpRequest& request) const;

 private:
  struct Share;
  Options options_;
  std::unique_ptr<Share> share_;
};

}  // namespace tolvarek_desktop::services
