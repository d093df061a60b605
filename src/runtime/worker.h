#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tolvarek_desktop::runtime {

// A long-lived background thread that can be asked to stop. Later subsystems run their workers
// (search index, embeddings, backup, calendar) on it with a BoundedQueue as their inbox.
class StoppableWorker {
 public:
  StoppableWorker() = default;
  StoppableWorker(std::string name, std::function<void(std::stop_token)> body);
  ~StoppableWorker();

  StoppableWorker(StoppableWorker&&) noexcept = default;
  StoppableWorker& operator=(StoppableWorker&&) noexcept = default;

  // Requests a stop without waiting.
  void request_stop();
  // Requests a stop and leaves the thread to finish on its own (nobody waits for it).
  void cancel_detached();
  // Requests a stop and waits for the thread to end.
  void stop_and_join();
  bool running() const { return thread_.joinable(); }
  // Waits up to `timeout` for the body to return, without asking it to stop. True once it has
  // returned (or when no thread was started); false on time-out. Safe after cancel_detached.
  bool wait_stopped(std::chrono::milliseconds timeout) const;

 private:
  struct Finished {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<Finished> finished_;
  std::jthread thread_;
};

}  // namespace tolvarek_desktop::runtime
