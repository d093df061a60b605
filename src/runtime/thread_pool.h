#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/bounded_queue.h"

namespace tolvarek_desktop::runtime {

// Fixed set of threads fed by one bounded queue. IPC commands run on the command pool; SQL, key
// derivation, compression and inference run on the blocking pool. Neither ever runs on the GTK
// main thread.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t threads, std::size_t queue_capacity = 4096);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task, waiting for room when the queue is full. Returns false after shutdown.
  bool post(std::function<void()> task);

  // Never waits: false when the queue is full or the pool is shut down. The GTK main thread hands
  // work over with this so it can never be held up by a busy pool.
  bool try_post(std::function<void()> task);

  // Runs `fn` on the pool and gives its result (or exception) through a future.
  template <typename F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    if (!post([task] { (*task)(); })) {
      std::promise<R> failed;
      failed.set_exception(std::make_exception_ptr(std::runtime_error("thread pool is shut down")));
      return failed.get_future();
    }
    return result;
  }

  // Stops accepting work, lets queued tasks finish, joins the threads.
  void shutdown();

  std::size_t thread_count() const { return threads_.size(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  BoundedQueue<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
};

// The process-wide pools, created on first use.
ThreadPool& command_pool();
ThreadPool& blocking_pool();

// Runs blocking work on the blocking pool and waits for it. Call from command threads only.
template <typename F>
auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
  return blocking_pool().submit(std::forward<F>(fn)).get();
}

}  // namespace tolvarek_desktop::runtime
