#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shell/main_thread.h"

namespace {

using namespace tolvarek_desktop::shell;

// The test thread plays the GTK main thread: it owns the default context while the test runs.
class ShellCoreMainThread : public ::testing::Test {
 protected:
  ShellCoreMainThread() { g_main_context_acquire(g_main_context_default()); }
  ~ShellCoreMainThread() override {
    // Whatever a test left due (the source that closes a burst) runs now, not in the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(g_main_context_default());
  }

  // Runs the loop until `done` holds; returns how many iterations made progress on `seen`.
  template <typename Done>
  int iterate_until(const std::vector<int>& seen, Done done) {
    int slices = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::size_t before = seen.size();
      g_main_context_iteration(nullptr, TRUE);
      if (seen.size() > before) ++slices;
    }
    return slices;
  }
};

TEST_F(ShellCoreMainThread, WorkFromAnotherThreadRunsOnTheLoopInOrder) {
  std::vector<int> order;
  std::vector<bool> on_main;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
      run_on_main([&, i] {
        order.push_back(i);
        on_main.push_back(on_main_thread());
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop turns";
  iterate_until(order, [&] { return order.size() == 200; });
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_TRUE(on_main[i]);
  }
  // On the main thread itself the work runs at once.
  run_on_main([&] { order.push_back(200); });
  EXPECT_EQ(order.size(), 201u);
}

TEST_F(ShellCoreMainThread, ABurstRunsAtOnceForOneSliceThenInBoundedSlicesInOrder) {
  constexpr int kCalls = 24;
  std::vector<int> order;
  for (int i = 0; i < kCalls; ++i) {
    run_on_main_within_slice([&, i] {
      order.push_back(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
  // The first call runs at once; each takes 2 ms of a 4 ms slice, so at most two do.
  const std::size_t at_once = order.size();
  EXPECT_GE(at_once, 1u);
  EXPECT_LE(at_once, 2u);
  int slices = iterate_until(order, [&] { return order.size() == static_cast<std::size_t>(kCalls); });
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  // The rest is handed over a few calls per turn of the loop, never all at once.
  EXPECT_GE(slices, static_cast<int>(kCalls - at_once) / 3);

  // Once the loop got back to its other sources, a lone call runs at once again.
  iterate_until(order, [] { return !g_main_context_pending(nullptr); });
  run_on_main_within_slice([&] { order.push_back(kCalls); });
  EXPECT_EQ(order.size(), static_cast<std::size_t>(kCalls + 1));
}

// Replies coming back from many pool threads at once: every one runs on the loop, each thread's in
// the order it sent them, and the loop's other sources still get their turns while they drain.
TEST_F(ShellCoreMainThread, ABurstFromManyThreadsDrainsInOrderWhileATimerKeepsFiring) {
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  std::vector<std::vector<int>> seen(kThreads);
  int ran = 0;
  bool wrong_thread = false;
  int ticks_while_draining = 0;
  struct Probe {
    int* ran;
    int* ticks;
  } probe{&ran, &ticks_while_draining};
  guint timer = g_timeout_add(
      1,
      +[](gpointer p) -> gboolean {
        auto* pr = static_cast<Probe*>(p);
        if (*pr->ran > 0 && *pr->ran < kThreads * kEach) ++*pr->ticks;
        return G_SOURCE_CONTINUE;
      },
      &probe);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        run_on_main([&, t, i] {
          seen[t].push_back(i);
          ++ran;
          if (!on_main_thread()) wrong_thread = true;
          // About 80 ms of work in all: far more than one slice.
          auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(25);
          while (std::chrono::steady_clock::now() < until) {
          }
        });
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ran < kThreads * kEach && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  for (auto& w : workers) w.join();
  while (ran < kThreads * kEach && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(timer);

  ASSERT_EQ(ran, kThreads * kEach);
  EXPECT_FALSE(wrong_thread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  // A slice lasts longer than the timer's period, so it is due after every slice and, being of
  // higher priority, runs before the next one.
  EXPECT_GE(ticks_while_draining, 2);
}

TEST_F(ShellCoreMainThread, ACallQueuesBehindWaitingWork) {
  std::vector<int> order;
  std::thread worker([&] { run_on_main([&] { order.push_back(0); }); });
  worker.join();
  // Work from another thread is waiting: the call must not overtake it.
  run_on_main_within_slice([&] { order.push_back(1); });
  EXPECT_TRUE(order.empty());
  iterate_until(order, [&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

}  // namespace
