/*
 * Starts companion programs from one directory and exchanges JSON messages with them, one per
 * line, over their standard streams. A request registers a waiter under the companion's name and
 * the request id, writes its line, then waits. The companion's reader thread routes the answer
 * with that id to the waiter, or closes the waiters when the companion goes off record. The
 * process table and the pending table have their own mutexes, and no path holds both at once. The
 * reader keeps only a weak reference to this shared state between reads.
 */
#include "services/sidecars/sidecar_manager.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

#include "domain/text.h"
#include "logging/log.h"
#include "runtime/child_process.h"

namespace tolvarek_desktop::services {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "sidecar";

SidecarError protocol(std::string message) { return {SidecarError::Kind::Protocol, std::move(message)}; }

// One caller's place in the pending table, shared so that it outlives a caller that times out
// during a delivery. The first answer is kept, and a closure after it does not discard it, because
// send_request looks at the response first.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SidecarResponse> response;
  bool closed = false;
  std::atomic<bool> settled{false};  // response or closed, readable without the mutex

  void deliver(SidecarResponse r) {
    std::lock_guard lock(mutex);
    if (!response && !closed) response = std::move(r);
    // The release store pairs with the acquire load in send_request's awake wait; the response
    // itself is still read under the mutex.
    settled.store(true, std::memory_order_release);
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    settled.store(true, std::memory_order_release);
    cv.notify_all();
  }
};

// A companion often answers within a few tens of microseconds; waiting that long awake spares the
// caller the wake-up of a sleeping thread, which costs about as much again.
constexpr auto kAwakeWait = std::chrono::microseconds(50);

// On Linux this link names the running executable. If it cannot be read, the current directory is
// used.
fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : exe.parent_path();
}

}  // namespace

struct SidecarManager::State {
  struct Process {
    std::unique_ptr<runtime::ChildProcess> child;
    // Keeps the lines of concurrent requests from mixing in the companion's input. It is apart
    // from the table's mutex, so a slow write does not hold up status or a request to another
    // companion.
    std::mutex write_mutex;
    std::thread reader;
  };
  std::mutex mutex;  // processes
  std::map<std::string, std::shared_ptr<Process>> processes;
  std::mutex pending_mutex;
  // Keyed by companion name and request id: two companions may use the same id at once, while a
  // second request with the same pair displaces the first.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Waiter>> pending;
  fs::path program_dir;

  // Off record: the waiters of that companion fail at once.
  void forget(const std::string& name, const std::shared_ptr<Process>& process) {
    std::shared_ptr<Process> removed;
    {
      std::lock_guard lock(mutex);
      auto it = processes.find(name);
      // Compares the process as well as the name, because after a stop and a start the name may
      // already belong to a newer process.
      if (it != processes.end() && it->second == process) {
        removed = std::move(it->second);
        processes.erase(it);
      }
    }
    std::lock_guard lock(pending_mutex);
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->first.first == name) {
        it->second->close();
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    // The reader thread owns itself once off record.
    if (removed && removed->reader.joinable() && removed->reader.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
      // program.
      removed->reader.detach();
    }
  }

  void route(const std::string& name, const std::string& line) {
    auto parsed = SidecarManager::parse_response_line(line);
    if (!parsed) {
      TLOG_ERROR(kTarget, "sidecar protocol error", {"bytes", static_cast<std::int64_t>(line.size())});
      return;
    }
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(pending_mutex);
      auto it = pending.find({name, parsed.value().id});
      // An answer nobody waits for, because it is late or its id is unknown, is dropped.
      if (it == pending.end()) return;
      waiter = std::move(it->second);
      // Taking the entry out before delivery means a second line with the same id finds no waiter.
      pending.erase(it);
    }
    waiter->deliver(std::move(parsed).value());
  }
};

// Body of the reader thread. It runs until both streams close, the manager's state is gone or a
// line grows too long, then collects the exit code and takes the companion off record. Its own
// reference to the process keeps the child valid even after stop has removed it from the table.
void read_companion(std::weak_ptr<SidecarManager::State> weak, std::string name,
                    std::shared_ptr<SidecarManager::State::Process> process) {
  runtime::ChildProcess& child = *process->child;
  // Raw bytes of the unterminated rest: a line is decoded only once complete, so a character cut
  // by a read stays whole, and each read looks for "\n" in its own bytes only (a long line is not
  // scanned again at every read).
  std::string buffer;
  std::size_t scanned = 0;
  bool out_open = true;
  bool err_open = true;
  bool overflow = false;
  char chunk[65536];
  while ((out_open || err_open) && !overflow) {
    // poll ignores a negative descriptor and reports no events for it, so a closed stream drops
    // out while the other is still read.
    pollfd fds[2] = {{out_open ? child.stdout_fd() : -1, POLLIN, 0}, {err_open ? child.stderr_fd() : -1, POLLIN, 0}};
    // A failed poll, for instance one interrupted by a signal, is retried. The 500 ms limit lets
    // the loop notice a vanished state even when the companion is silent.
    if (::poll(fds, 2, 500) < 0) continue;
    if (weak.expired()) break;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(child.stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) {
        out_open = false;
      } else {
        buffer.append(chunk, static_cast<std::size_t>(n));
        auto state = weak.lock();
        if (!state) break;
        std::size_t start = 0;
        // With "A\nB\nC" in the buffer, A and B are routed, start ends at 4, and "C" stays with
        // scanned at 1, so the next search begins after it.
        for (std::size_t nl = buffer.find('\n', scanned); nl != std::string::npos; nl = buffer.find('\n', start)) {
          const std::string line =
              domain::text::trim(domain::text::to_text_lossy(std::string_view(buffer).substr(start, nl - start)));
          start = nl + 1;
          if (!line.empty()) state->route(name, line);
        }
        buffer.erase(0, start);
        scanned = buffer.size();
        // Measured after the complete lines are removed, so many short lines in one read do not
        // count towards the limit.
        if (buffer.size() > kMaxSidecarLineBytes) overflow = true;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(child.stderr_fd(), chunk, sizeof chunk);
      if (n <= 0) err_open = false;
      // What a companion writes there may quote its input: only the size is logged.
      else TLOG_ERROR(kTarget, "sidecar stderr", {"bytes", static_cast<std::int64_t>(n)});
    }
  }
  if (overflow) {
    TLOG_ERROR(kTarget, "sidecar line too long, disconnected", {"bytes", static_cast<std::int64_t>(buffer.size())});
    (void)child.kill();
  }
  const int code = child.wait_exit();
  TLOG_INFO(kTarget, "sidecar terminated", {"code", static_cast<std::int64_t>(code)});
  if (auto state = weak.lock()) state->forget(name, process);
}

std::string SidecarError::text() const {
  switch (kind_) {
    case Kind::NotRunning: return "sidecar not running";
    case Kind::AlreadyRunning: return "sidecar already running";
    case Kind::Timeout: return "sidecar response timeout";
    case Kind::Protocol: return "sidecar protocol error: " + message_;
  }
  return message_;
}

// The names double as paths below the program directory: with /opt/app, "binaries/whisper" means
// /opt/app/binaries/whisper.
const std::vector<std::string>& SidecarManager::allowed_names() {
  static const std::vector<std::string> names{"binaries/whisper", "binaries/llama"};
  return names;
}

SidecarManager::SidecarManager(std::string program_dir) : state_(std::make_shared<State>()) {
  state_->program_dir = program_dir.empty() ? executable_dir() : fs::path(program_dir);
}

SidecarManager::~SidecarManager() {
  std::map<std::string, std::shared_ptr<State::Process>> processes;
  {
    std::lock_guard lock(state_->mutex);
    // With the table emptied first, a reader that ends now finds no record to remove and does not
    // detach itself, so it can be joined below.
    processes.swap(state_->processes);
  }
  for (auto& [name, p] : processes) {
    (void)p->child->kill();
    if (p->reader.joinable()) p->reader.join();
  }
}

domain::Result<std::monostate, SidecarError> SidecarManager::start(const std::string& name) {
  const auto& allowed = allowed_names();
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
    return protocol("unknown companion `" + name + "`");
  // Held to the end of the method, so two starts of the same name cannot both pass the check and
  // spawn.
  std::lock_guard lock(state_->mutex);
  if (state_->processes.count(name) != 0) return SidecarError(SidecarError::Kind::AlreadyRunning);

  std::error_code ec;
  const fs::path dir = fs::canonical(state_->program_dir, ec);
  if (ec) return protocol("companion directory not found");
  const fs::path program = fs::canonical(dir / name, ec);
  if (ec) return protocol("companion `" + name + "` not found");
  // The resolved file (links followed) must stay inside the directory and be executable.
  const auto rel = program.lexically_relative(dir);
  // With /opt/app as the directory, a link to /usr/bin/tool resolves to the relative path
  // "../../usr/bin/tool", whose first part gives it away.
  if (rel.empty() || *rel.begin() == "..") return protocol("companion `" + name + "` is outside the program directory");
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    return protocol("companion `" + name + "` is not an executable file");
  }
  std::string error;
  auto child = runtime::ChildProcess::spawn(program.string(), &error);
  if (!child) return protocol(error);
  auto process = std::make_shared<State::Process>();
  process->child = std::move(child);
  state_->processes[name] = process;
  // Assigned while the table's mutex is still held: if the companion dies at once, its reader must
  // wait for that mutex in forget and so finds this member already set.
  process->reader = std::thread(read_companion, std::weak_ptr<State>(state_), name, process);
  return std::monostate{};
}

domain::Result<std::monostate, SidecarError> SidecarManager::stop(const std::string& name) {
  std::shared_ptr<State::Process> process;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->processes.find(name);
    if (it == state_->processes.end()) return SidecarError(SidecarError::Kind::NotRunning);
    process = std::move(it->second);
    state_->processes.erase(it);
  }
  // Off record first, so the reader never detaches itself while it is joined here.
  state_->forget(name, process);
  // A kill error is kept aside until the reader has been joined, so the thread is finished with on
  // that path too.
  auto killed = process->child->kill();
  if (process->reader.joinable()) process->reader.join();
  if (killed) return protocol(*killed);
  return std::monostate{};
}

SidecarStatus SidecarManager::status(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  return state_->processes.count(name) != 0 ? SidecarStatus::Running : SidecarStatus::Stopped;
}

domain::Result<SidecarResponse, SidecarError> SidecarManager::send_request(const std::string& name,
                                                                           const SidecarRequest& request,
                                                                           std::uint64_t timeout_ms) {
  if (timeout_ms > kMaxSidecarTimeoutMs) return protocol("timeoutMs must be at most 600000");
  // One deadline covers the write and the wait: of 5000 ms, a write that takes 2000 leaves 3000
  // for the answer.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::shared_ptr<State::Process> process;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->processes.find(name);
    if (it == state_->processes.end()) return SidecarError(SidecarError::Kind::NotRunning);
    process = it->second;
  }
  auto waiter = std::make_shared<Waiter>();
  const std::pair<std::string, std::string> key{name, request.id};
  {
    std::lock_guard lock(state_->pending_mutex);
    // Registered before the line is written, since a quick answer would otherwise find no waiter
    // and be dropped. A waiter already in the slot is closed, so its caller fails at once instead
    // of waiting out its time.
    auto& slot = state_->pending[key];
    if (slot) slot->close();
    slot = waiter;
  }
  auto withdraw = [&] {
    std::lock_guard lock(state_->pending_mutex);
    auto it = state_->pending.find(key);
    // Erases only this call's waiter, as a later request with the same id may have taken the slot.
    if (it != state_->pending.end() && it->second == waiter) state_->pending.erase(it);
  };
  std::optional<std::string> written;
  {
    std::lock_guard lock(process->write_mutex);
    written = process->child->write_all(request_line(request), deadline);
  }
  if (written) {
    withdraw();
    // Depends on the exact text write_all answers; a change of wording there would turn timeouts
    // into protocol errors.
    if (*written == "write timed out") return SidecarError(SidecarError::Kind::Timeout);
    return protocol(*written);
  }
  for (const auto awake_until = std::min(deadline, Clock::now() + kAwakeWait);
       !waiter->settled.load(std::memory_order_acquire) && Clock::now() < awake_until;) {
    std::this_thread::yield();
  }
  std::unique_lock lock(waiter->mutex);
  // The condition is tested before sleeping, so a waiter settled during the awake wait returns at
  // once, and a spurious wake-up goes back to sleep.
  waiter->cv.wait_until(lock, deadline, [&] { return waiter->response.has_value() || waiter->closed; });
  if (waiter->response) return std::move(*waiter->response);
  const bool closed = waiter->closed;
  // Must be released before withdraw, which takes the pending mutex. forget closes waiters while
  // holding that mutex, so keeping both here in the opposite order could deadlock.
  lock.unlock();
  withdraw();
  if (closed) return protocol("response channel closed");
  return SidecarError(SidecarError::Kind::Timeout);
}

// Gives one line such as {"id":"7","method":"run","payload":{}}. JSON escapes line breaks inside
// strings and the compact dump adds none, so the final "\n" is the only one and marks the end of
// the message. Invalid UTF-8 in the payload is replaced instead of throwing.
std::string SidecarManager::request_line(const SidecarRequest& request) {
  // nlohmann::json (not ordered) sorts object keys; the three fields keep their order.
  std::string line = "{\"id\":" + nlohmann::json(request.id).dump() +
                     ",\"method\":" + nlohmann::json(request.method).dump() + ",\"payload\":";
  line += request.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += "}\n";
  return line;
}

// Takes the complete lines out of the buffer and leaves the unfinished rest: "a\n\n b \nc" gives
// "a" and "b" and keeps "c".
std::vector<std::string> SidecarManager::drain_lines(std::string& buffer) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = buffer.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = domain::text::trim(std::string_view(buffer).substr(start, nl - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = nl + 1;
  }
  buffer.erase(0, start);
  return lines;
}

domain::Result<SidecarResponse, SidecarError> SidecarManager::parse_response_line(const std::string& line) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::parse_error& e) {
    return protocol(e.what());
  }
  if (!value.is_object()) return protocol("expected a JSON object");
  const auto id = value.find("id");
  const auto ok = value.find("ok");
  const auto payload = value.find("payload");
  if (id == value.end()) return protocol("missing field `id`");
  if (ok == value.end()) return protocol("missing field `ok`");
  // The field must be present but may hold any JSON value, null included. An answer whose ok is
  // false also parses and reaches the caller as a response, not as a SidecarError.
  if (payload == value.end()) return protocol("missing field `payload`");
  if (!id->is_string()) return protocol("invalid type for `id`, expected a string");
  if (!ok->is_boolean()) return protocol("invalid type for `ok`, expected a boolean");
  return SidecarResponse{id->get<std::string>(), ok->get<bool>(), std::move(*payload)};
}

}  // namespace tolvarek_desktop::services
