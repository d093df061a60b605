/*
 * Checks a gate that hands out leases while it is open and can be closed once the live ones have
 * ended. The tests take a lease through the stop request that a close sends it and on to its
 * release, watching the gate's live count and closing state. They also cover a holder that
 * outlasts the deadline and a lease that changes hands.
 */
#include "runtime/lease_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvarek_test {
namespace {

using tolvarek_desktop::runtime::LeaseGate;
using namespace std::chrono_literals;

TEST(LeaseGate, ACloseRefusesNewLeasesAndWaitsForTheLiveOnes) {
  LeaseGate gate;
  EXPECT_TRUE(gate.close_and_drain(0ms)) << "nothing held: the close is immediate";
  EXPECT_FALSE(gate.try_acquire()) << "closed until opened again";
  gate.open();

  auto lease = gate.try_acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(gate.live(), 1u);
  EXPECT_FALSE(lease->stop_requested());

  std::atomic<bool> saw_stop{false};
  std::thread holder([&] {
    // Wakes from its pause as soon as the close is asked, then lets go.
    saw_stop = lease->wait_for_stop(60s);
    lease->release();
  });
  // Blocks until the holder wakes and releases, so the 60s are only an upper bound for a failing
  // run.
  EXPECT_TRUE(gate.close_and_drain(60s));
  holder.join();
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(gate.live(), 0u);
  EXPECT_TRUE(gate.closing());
}

TEST(LeaseGate, AHolderThatDoesNotEndInTimeLeavesTheGateOpen) {
  LeaseGate gate;
  auto lease = gate.try_acquire();
  ASSERT_TRUE(lease);
  EXPECT_FALSE(gate.close_and_drain(20ms));
  EXPECT_FALSE(gate.closing());
  EXPECT_FALSE(lease->stop_requested());
  EXPECT_TRUE(gate.try_acquire()) << "a refused close changes nothing";
  EXPECT_EQ(gate.live(), 1u) << "the temporary lease above ended with its statement";
}

TEST(LeaseGate, AMovedLeaseEndsOnce) {
  LeaseGate gate;
  {
    auto first = gate.try_acquire();
    ASSERT_TRUE(first);
    LeaseGate::Lease moved = std::move(*first);
    auto second = gate.try_acquire();
    ASSERT_TRUE(second);
    // Assigning over a live lease must end it: two were live, one remains.
    moved = std::move(*second);
    EXPECT_EQ(gate.live(), 1u);
    moved.release();
    moved.release();
    EXPECT_EQ(gate.live(), 0u);
    EXPECT_TRUE(moved.stop_requested()) << "a released lease no longer allows work";
  }
  EXPECT_EQ(gate.live(), 0u);
}

}  // namespace
}  // namespace tolvarek_test
