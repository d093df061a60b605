#include "runtime/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace tolvarek_desktop;
using namespace std::chrono_literals;

// wait_stopped: the restore waits on it before swapping files, so it must tell a running task
// from an ended one, whether the task returned or was left detached.
TEST(StoppableWorker, WaitStoppedTellsRunningFromEnded) {
  std::atomic<bool> release{false};
  runtime::StoppableWorker worker("t-wait", [&](std::stop_token) {
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(worker.wait_stopped(20ms));
  // A stop request the body ignores does not end it.
  worker.request_stop();
  EXPECT_FALSE(worker.wait_stopped(20ms));
  release = true;
  EXPECT_TRUE(worker.wait_stopped(5s));
  EXPECT_TRUE(worker.wait_stopped(0ms));
}

TEST(StoppableWorker, WaitStoppedAfterDetachedCancelAndWithoutThread) {
  runtime::StoppableWorker idle;
  EXPECT_TRUE(idle.wait_stopped(0ms));

  runtime::StoppableWorker worker("t-detach", [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  worker.cancel_detached();
  EXPECT_TRUE(worker.wait_stopped(5s));
}

// The lock and the restore reuse the vault's files once wait_stopped answers: what the body held
// (a vault handle whose connection closes slowly) must be gone by then, not released just after.
TEST(StoppableWorker, WhatTheBodyHeldIsReleasedBeforeItsEndIsRaised) {
  struct SlowRelease {
    explicit SlowRelease(std::atomic<bool>& flag) : released(flag) {}
    std::atomic<bool>& released;
    ~SlowRelease() {
      std::this_thread::sleep_for(200ms);
      released = true;
    }
  };
  std::atomic<bool> released{false};
  auto held = std::make_shared<SlowRelease>(released);
  runtime::StoppableWorker worker("t-held", [held](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  held.reset();  // the body's copy is now the only one
  worker.cancel_detached();
  ASSERT_TRUE(worker.wait_stopped(10s));
  EXPECT_TRUE(released.load());
}
