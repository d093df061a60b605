#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tolvarek_desktop::runtime {

// One mutable slot of the application state behind its own lock. Holders copy the value out
// and release the lock before any long work.
template <typename T>
class Slot {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Empties the slot and gives back what it held.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }
  bool has_value() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  // Runs `fn(std::optional<T>&)` while holding the lock.
  template <typename F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace tolvarek_desktop::runtime
