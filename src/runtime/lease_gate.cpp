/*
 * Keeps a count of live leases and a closing flag in one shared block, under one mutex. A single
 * condition variable serves both sides: holders sleeping in wait_for_stop and the closer waiting
 * for the count to reach zero. Each lease co-owns the block, so it can be released even after the
 * gate is destroyed.
 */
#include "runtime/lease_gate.h"

namespace tolvarek_desktop::runtime {

bool LeaseGate::Lease::stop_requested() const {
  // A released or moved-from lease no longer protects the resource, so its holder is told to stop.
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->closing;
}

bool LeaseGate::Lease::wait_for_stop(std::chrono::milliseconds pause) const {
  if (!shared_) return true;
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, pause, [&] { return shared_->closing; });
}

void LeaseGate::Lease::release() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    --shared_->live;
  }
  shared_->changed.notify_all();
  // Makes a second release, such as the destructor's, return early instead of lowering the count
  // twice.
  shared_.reset();
}

std::optional<LeaseGate::Lease> LeaseGate::try_acquire() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->closing) return std::nullopt;
  ++shared_->live;
  return Lease(shared_);
}

bool LeaseGate::close_and_drain(std::chrono::milliseconds bound) {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  // Sleeping holders wake up and see the close.
  shared_->changed.notify_all();
  if (shared_->changed.wait_for(lock, bound, [&] { return shared_->live == 0; })) return true;
  shared_->closing = false;
  lock.unlock();
  shared_->changed.notify_all();
  return false;
}

void LeaseGate::open() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closing = false;
  }
  shared_->changed.notify_all();
}

bool LeaseGate::closing() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closing;
}

std::size_t LeaseGate::live() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

}  // namespace tolvarek_desktop::runtime
