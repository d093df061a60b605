#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvarek_desktop::runtime {

// Counts who still uses a shared resource, so that the one who wants to close it can first stop
// new users, then wait for the live ones to finish, and give up (changing nothing) when they do
// not finish in time.
//
//   holders:  auto lease = gate.try_acquire();   // refused once a close is pending
//             ... work, checking lease->stop_requested() between long steps ...
//   closer:   if (!gate.close_and_drain(bound)) return refusal;   // gate opened again
//             ... close the resource ...
//             gate.open();
class LeaseGate {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t live = 0;
    bool closing = false;
  };

 public:
  // One live use. Move-only; the use ends when it is destroyed or released.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : shared_(std::move(other.shared_)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    // True once someone waits to close the resource: long holders stop at their next step.
    bool stop_requested() const;
    // Sleeps up to `pause`, waking early when a close is asked. True when woken by a close.
    bool wait_for_stop(std::chrono::milliseconds pause) const;
    void release();

   private:
    friend class LeaseGate;
    explicit Lease(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  LeaseGate() : shared_(std::make_shared<Shared>()) {}

  // A new lease, or nothing while a close is pending.
  std::optional<Lease> try_acquire();
  // Refuses new leases, then waits up to `bound` for the live ones to end. True when none is
  // left (the gate stays closed until open()); false on time-out, and the gate is open again.
  bool close_and_drain(std::chrono::milliseconds bound);
  // Accepts leases again.
  void open();
  bool closing() const;
  std::size_t live() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvarek_desktop::runtime
