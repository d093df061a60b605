#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvarek_desktop::services::updater {

struct FetchOptions {
  // PEM file of the certificate authorities to trust instead of the system's roots. Empty in the
  // application; tests point it at their own authority.
  std::string ca_file;
  std::string accept;  // Accept header, when given
  long connect_timeout_ms = 15000;
  long total_timeout_ms = 0;  // 0: none (a download may be long; a stalled one still ends)
  std::size_t max_bytes = 0;  // a larger body is refused
  // Plain http is then allowed too, for an address on this machine only (127.0.0.1, ::1, localhost):
  // local test servers and model mirrors. Redirects stay https only.
  bool allow_loopback_http = false;
  // Once the response's headers are in: its announced length, if any.
  std::function<void(std::optional<std::uint64_t>)> on_started;
  // Each piece of the body as it arrives.
  std::function<void(std::size_t)> on_chunk;
};

struct FetchFailure {
  enum class Kind { Transport, Certificate, Status, TooLarge, Truncated };
  Kind kind = Kind::Transport;
  long status = 0;  // the HTTP status for Kind::Status
  std::string message;
};

struct FetchResponse {
  long status = 0;  // 2xx
  std::vector<unsigned char> body;
};

// GET over HTTPS only (redirects too; see allow_loopback_http), verifying the peer and its host name. Statuses of 400
// and above fail with Kind::Status; a body shorter than announced fails with Kind::Truncated.
std::variant<FetchResponse, FetchFailure> https_get(const std::string& url, const FetchOptions& options);

}  // namespace tolvarek_desktop::services::updater
