#pragma once

#include <chrono>
#include <thread>

#include "runtime/bounded_queue.h"

namespace tolvarek_test {

// Waits until a sender is held on `queue` waiting for room, with a generous bound (the machine
// may be loaded); false when none was within it.
template <typename T>
bool wait_sender_held(const tolvarek_desktop::runtime::BoundedQueue<T>& queue,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (queue.waiting_to_push() == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tolvarek_test
