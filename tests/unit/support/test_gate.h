#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvarek_test {

// A door a fake holds shut inside a call: the call marks that it arrived and waits until the test
// opens it, so the test can act while the call is known to be under way.
class TestGate {
 public:
  // Called by the fake: says it arrived, then waits for release().
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // Called by the test: true once a call is inside, false when none came within `bound`.
  bool wait_arrived(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return arrived_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

}  // namespace tolvarek_test
