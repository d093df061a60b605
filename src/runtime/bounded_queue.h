#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace tolvarek_desktop::runtime {

// A multi-producer, multi-consumer queue with a fixed capacity. A full queue makes `push` wait
// (back-pressure) instead of growing; `close` wakes everyone and makes further pushes fail.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Waits for room. Returns false when the queue is closed (the item is dropped).
  bool push(T item) {
    std::unique_lock lock(mutex_);
    ++waiting_to_push_;
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    --waiting_to_push_;
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Like `push` but also gives up when `stop` is requested.
  bool push(T item, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    std::condition_variable_any& cv = not_full_;
    ++waiting_to_push_;
    const bool room = cv.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
    --waiting_to_push_;
    if (!room || closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Never waits. Returns false when the queue is full or closed.
  bool try_push(T item) {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Waits for an item. Empty result: the queue is closed and drained, or `stop` was requested.
  std::optional<T> pop(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    return take_front_locked();
  }

  // Waits for an item until `deadline`. Empty result: the deadline passed first, or the queue is
  // closed and drained. The workers that tick on a period wait on their inbox this way.
  template <typename Clock, typename Duration>
  std::optional<T> pop_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    return take_front_locked();
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return take_front_locked();
  }

  // Debouncing: waits for a first item, then keeps collecting until no new item arrived for
  // `quiet` (or `max_batch` items were collected). An empty batch means closed or stopped.
  std::vector<T> pop_batch_after_quiet(std::chrono::milliseconds quiet, std::stop_token stop = {},
                                       std::size_t max_batch = SIZE_MAX) {
    std::vector<T> batch;
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); })) return batch;
    while (true) {
      while (!items_.empty() && batch.size() < max_batch) batch.push_back(*take_front_locked());
      if (closed_ || batch.size() >= max_batch || stop.stop_requested()) break;
      bool arrived = not_empty_.wait_for(lock, stop, quiet, [&] { return closed_ || !items_.empty(); });
      if (!arrived) break;  // quiet period elapsed (or stop requested)
    }
    return batch;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Closes and drops what is still queued: for a consumer that ends and reads nothing more.
  void close_and_clear() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // How many `push` calls wait for room (or were woken and have not yet taken the queue back): a
  // push that finds room never shows here. Lets a caller wait until a producer is held.
  std::size_t waiting_to_push() const {
    std::lock_guard lock(mutex_);
    return waiting_to_push_;
  }

 private:
  std::optional<T> take_front_locked() {
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  bool closed_ = false;
  std::size_t waiting_to_push_ = 0;
};

}  // namespace tolvarek_desktop::runtime
