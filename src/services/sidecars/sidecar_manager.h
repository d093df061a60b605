#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/result.h"

namespace tolvarek_desktop::services {

// One request line to a companion: {"id","method","payload"}.
struct SidecarRequest {
  std::string id;
  std::string method;
  nlohmann::json payload;
};

struct SidecarResponse {
  std::string id;
  bool ok = false;
  nlohmann::json payload;
};

class SidecarError {
 public:
  enum class Kind { NotRunning, AlreadyRunning, Timeout, Protocol };
  SidecarError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  // "sidecar not running", "sidecar already running", "sidecar response timeout",
  // "sidecar protocol error: {}"
  std::string text() const;

 private:
  Kind kind_;
  std::string message_;
};

enum class SidecarStatus { Running, Stopped };

inline constexpr std::uint64_t kMaxSidecarTimeoutMs = 600'000;
inline constexpr std::size_t kMaxSidecarLineBytes = 16 * 1024 * 1024;

// The companion programs beside the executable, spoken to in newline-delimited JSON. Only the
// names of the allow-list start, and only when the resolved file is a regular executable inside
// the executable's directory. Pending requests are keyed by (name, id); the manager's lock is
// never held while a request waits. A companion that exits (or sends a line over 16 MiB, which
// disconnects it) goes off record at once: its waiters fail, its status reads Stopped and it may
// be started again. Its standard error is logged as a byte count, never as text.
class SidecarManager {
 public:
  static const std::vector<std::string>& allowed_names();

  // `program_dir`: where companions live; empty means the executable's own directory.
  explicit SidecarManager(std::string program_dir = {});
  ~SidecarManager();
  SidecarManager(const SidecarManager&) = delete;
  SidecarManager& operator=(const SidecarManager&) = delete;

  domain::Result<std::monostate, SidecarError> start(const std::string& name);
  domain::Result<std::monostate, SidecarError> stop(const std::string& name);
  SidecarStatus status(const std::string& name) const;
  // Waits at most `timeout_ms` (at most 600000), the write to the companion included.
  domain::Result<SidecarResponse, SidecarError> send_request(const std::string& name, const SidecarRequest& request,
                                                             std::uint64_t timeout_ms);
  domain::Result<SidecarResponse, SidecarError> send_request_streaming(const std::string& name,
                                                                       const SidecarRequest& request,
                                                                       std::uint64_t timeout_ms) {
    return send_request(name, request, timeout_ms);
  }

  // Compact, keys of objects inside the payload in ascending order, then "\n".
  static std::string request_line(const SidecarRequest& request);
  // Complete lines cut out of `buffer` (trimmed, blank ones skipped); the rest stays.
  static std::vector<std::string> drain_lines(std::string& buffer);
  static domain::Result<SidecarResponse, SidecarError> parse_response_line(const std::string& line);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tolvarek_desktop::services
