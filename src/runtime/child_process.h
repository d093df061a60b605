#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarek_desktop::runtime {

// A child program with its three standard streams piped, started with posix_spawn (no shell, no
// arguments, inherited environment and working directory). The parent's ends are close-on-exec.
class ChildProcess {
 public:
  // Starts `program` (an absolute path). The error is the system's text.
  static std::unique_ptr<ChildProcess> spawn(const std::string& program, std::string* error);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes every byte before `deadline`; the error text otherwise ("write timed out" or the
  // system's text). A child that stopped reading cannot hold the caller past the deadline.
  std::optional<std::string> write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  pid_t pid() const { return pid_; }

  // SIGKILL; the error is the system's text.
  std::optional<std::string> kill();
  // Reaps the child (waits for it); answers the exit code, or 128 + signal.
  int wait_exit();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::atomic<bool> reaped_{false};
};

}  // namespace tolvarek_desktop::runtime
