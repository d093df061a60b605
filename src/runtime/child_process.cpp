/*
 * Starts a program with piped standard streams, feeds its input under a deadline and collects its
 * exit status. spawn hands out an object that owns the three parent pipe ends and the process id;
 * output is read by others through the descriptors it exposes. A child must be reaped once, either
 * by wait_exit or by the destructor, and reaped_ records that so the id is not used again.
 */
#include "runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tolvarek_desktop::runtime {

namespace {
std::string os_error(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// Resetting to -1 makes a second close of the same descriptor a no-op.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::string& program, std::string* error) {
  // A companion that exits while we write must give an error, not end the application.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Usable at any stage before the child exists: pipes not yet opened still hold -1 and are
  // skipped.
  auto fail = [&](std::string text) -> std::unique_ptr<ChildProcess> {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return fail(os_error("pipe", errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 lack the close-on-exec flag, so the child keeps just these three
  // while the original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc is used instead of errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error("spawn", rc));

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->in_ = in[1];
  child->out_ = out[0];
  child->err_ = err[0];
  // The parent must drop the child's ends: its own copy of an output's write end would keep
  // readers from ever seeing end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // Writes never block the caller past its deadline.
  ::fcntl(child->in_, F_SETFL, ::fcntl(child->in_, F_GETFL) | O_NONBLOCK);
  return child;
}

// Unless wait_exit already reaped it, the child is killed and waited for, so that no zombie
// remains.
ChildProcess::~ChildProcess() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> ChildProcess::write_all(std::string_view bytes,
                                                   std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A full pipe or an interrupted call falls through to the deadline check; other errors end the
    // write, with earlier bytes already delivered.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return os_error("write", errno);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Under one millisecond rounds down to zero and counts as timed out. With 2500 ms left, poll
    // waits at most 1000 ms before the write is tried again.
    if (left.count() <= 0) return std::string("write timed out");
    pollfd p{in_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
  return std::nullopt;
}

std::optional<std::string> ChildProcess::kill() {
  if (reaped_) return std::nullopt;
  // ESRCH means the process is already gone, which is the wanted result. Killing does not reap;
  // wait_exit still has to.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return os_error("kill", errno);
  return std::nullopt;
}

int ChildProcess::wait_exit() {
  // A repeated call has no status left to collect and answers -1.
  if (reaped_) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace tolvarek_desktop::runtime
