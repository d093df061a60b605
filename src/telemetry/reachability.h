#pragma once

#include <cstdint>
#include <string>

namespace tolvarek_desktop::telemetry {

// Resolves "host:port" and opens a TCP connection to its first address on a detached thread.
// The caller waits at most `timeout_ms`; a late answer is ignored and the thread ends alone.
bool is_host_reachable(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms);

}  // namespace tolvarek_desktop::telemetry
