#include "runtime/thread_pool.h"

#include <pthread.h>

#include <algorithm>

namespace tolvarek_desktop::runtime {

ThreadPool::ThreadPool(std::string name, std::size_t threads, std::size_t queue_capacity)
    : name_(std::move(name)), queue_(queue_capacity) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] {
      std::string thread_name = (name_ + "-" + std::to_string(i)).substr(0, 15);
      pthread_setname_np(pthread_self(), thread_name.c_str());
      while (auto task = queue_.pop()) {
        try {
          (*task)();
        } catch (...) {
          // A task reports its own failures; an escaped exception must not take the pool down.
        }
      }
    });
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> task) { return queue_.push(std::move(task)); }

bool ThreadPool::try_post(std::function<void()> task) { return queue_.try_push(std::move(task)); }

void ThreadPool::shutdown() {
  queue_.close();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

// The process-wide pools are never destroyed: tasks may still be running or waiting when the
// process exits, and destroying a queue under them at static-destruction time would crash.
ThreadPool& command_pool() {
  static ThreadPool* pool = new ThreadPool("cmd", std::max(4u, std::thread::hardware_concurrency()), 65536);
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool("blocking", std::max(8u, std::thread::hardware_concurrency()), 8192);
  return *pool;
}

}  // namespace tolvarek_desktop::runtime
