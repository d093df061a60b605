/*
 * Finds out whether a TCP connection to a host and port can be opened before a deadline. The
 * caller fixes the deadline and hands it to a detached thread, which resolves the name, connects
 * without blocking and polls for the time that is left. The answer returns through a promise that
 * both sides can outlive, so neither has to finish first.
 */
#include "telemetry/reachability.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tolvarek_desktop::telemetry {

namespace {

// "host:port" split at its last colon, the way a socket-address text is read: a host that
// already carries a port ("h:8443") leaves "h:8443" as the host part, which does not resolve.
bool connect_within(const std::string& address, std::chrono::steady_clock::time_point deadline) {
  const size_t colon = address.rfind(':');
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  // An IPv6 literal ends here too: "::1:443" leaves "::1" as the host, which holds a colon.
  if (host.empty() || host.find(':') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    // Name resolution has no limit of its own and may have used up the time. A negative timeout
    // would make poll wait for ever, hence the check for more than zero.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // A refused connection also wakes poll, so only SO_ERROR tells success from failure.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool is_host_reachable(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms) {
  const auto limit = std::chrono::milliseconds(timeout_ms);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Shared with the thread, whose copy keeps the promise alive when the caller has already given
  // up.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  try {
    std::thread([answer, address = host + ":" + std::to_string(port), deadline] {
      answer->set_value(connect_within(address, deadline));
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread, no test: treated as unreachable
  }
  if (result.wait_until(deadline) != std::future_status::ready) return false;
  return result.get();
}

}  // namespace tolvarek_desktop::telemetry
