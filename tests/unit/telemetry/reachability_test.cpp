#include "telemetry/reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tolvarek_desktop::telemetry {
namespace {

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(Reachability, AnswersForOpenAndClosedPorts) {
  std::uint16_t closed_port;
  {
    Listener l(1);
    closed_port = l.port;
    EXPECT_TRUE(is_host_reachable("127.0.0.1", l.port, 500));
    EXPECT_TRUE(is_host_reachable("localhost", l.port, 500));
  }
  EXPECT_FALSE(is_host_reachable("127.0.0.1", closed_port, 500));
  EXPECT_FALSE(is_host_reachable("name.invalid", 443, 500));
  EXPECT_FALSE(is_host_reachable("", 443, 500));
}

TEST(Reachability, HostCarryingAPortDoesNotResolve) {
  Listener l(1);
  EXPECT_FALSE(is_host_reachable("127.0.0.1:" + std::to_string(l.port), l.port, 500));
}

// A listener whose accept queue is full drops further handshakes, so a connection attempt hangs:
// the probe must give up at its limit instead of waiting for the system's connect time-out.
TEST(Reachability, HangingHostCountsAsUnreachableAtTheLimit) {
  Listener l(0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // The queue is full once the first handshake is done: the later ones are dropped.
  pollfd first{fillers[0], POLLOUT, 0};
  const bool queue_full = ::poll(&first, 1, 60000) == 1 && (first.revents & POLLOUT) != 0;
  if (!queue_full) {
    for (int c : fillers) ::close(c);
    FAIL() << "the first connection to the listener did not complete";
  }
  const auto start = std::chrono::steady_clock::now();
  const bool reachable = is_host_reachable("127.0.0.1", l.port, 300);
  const auto waited = std::chrono::steady_clock::now() - start;
  for (int c : fillers) ::close(c);
  EXPECT_FALSE(reachable);
  // Generous bound: only shows that the caller did not wait for the kernel (minutes).
  EXPECT_LT(waited, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry
