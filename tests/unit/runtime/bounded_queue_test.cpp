#include "runtime/bounded_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

using namespace tolvarek_desktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Far enough that a call returning before it can only have returned for another reason.
Clock::time_point far_deadline() { return Clock::now() + 60s; }

}  // namespace

// The workers that tick on a period (backup, calendar) wait on their inbox with pop_until: a
// queued command comes out in order, a passed deadline gives nothing.
TEST(BoundedQueue, PopUntilTakesQueuedItemsInOrderAndNothingOnceTheDeadlinePassed) {
  runtime::BoundedQueue<int> queue(4);
  ASSERT_TRUE(queue.push(1));
  ASSERT_TRUE(queue.push(2));
  EXPECT_EQ(queue.pop_until(far_deadline()), 1);
  EXPECT_EQ(queue.pop_until(Clock::now() - 1ms), 2);  // queued items come out even past the deadline
  EXPECT_EQ(queue.pop_until(Clock::now() - 1ms), std::nullopt);
  EXPECT_EQ(queue.pop_until(Clock::now() + 20ms), std::nullopt);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(BoundedQueue, PopUntilWakesForAnItemPushedWhileItWaits) {
  runtime::BoundedQueue<int> queue(1);
  auto popped = std::async(std::launch::async, [&] { return queue.pop_until(far_deadline()); });
  ASSERT_TRUE(queue.push(7));
  ASSERT_EQ(popped.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(popped.get(), 7);
}

// A popped item makes room: a sender waiting on a full queue goes through.
TEST(BoundedQueue, PopUntilReleasesASenderWaitingForRoom) {
  runtime::BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.push(1));
  auto sent = std::async(std::launch::async, [&] { return queue.push(2); });
  EXPECT_EQ(queue.pop_until(far_deadline()), 1);
  ASSERT_EQ(sent.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(queue.try_pop(), 2);
}

// A closed queue still hands out what it holds, then answers at once with nothing, whichever way
// it is read; close_and_clear drops what it holds.
TEST(BoundedQueue, ClosedQueueDrainsThenAnswersNothingAtOnce) {
  enum class Read { Pop, PopUntil, TryPop };
  const struct {
    Read read;
    bool clear;
    std::optional<int> first;
  } cases[] = {
      {Read::Pop, false, 5},           {Read::PopUntil, false, 5},           {Read::TryPop, false, 5},
      {Read::Pop, true, std::nullopt}, {Read::PopUntil, true, std::nullopt}, {Read::TryPop, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "read " << static_cast<int>(c.read) << " clear " << c.clear);
    runtime::BoundedQueue<int> queue(2);
    ASSERT_TRUE(queue.push(5));
    if (c.clear) {
      queue.close_and_clear();
    } else {
      queue.close();
    }
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.push(6));
    EXPECT_FALSE(queue.try_push(6));
    const auto read = [&] {
      switch (c.read) {
        case Read::Pop: return queue.pop();
        case Read::PopUntil: return queue.pop_until(far_deadline());
        case Read::TryPop: return queue.try_pop();
      }
      return std::optional<int>();
    };
    EXPECT_EQ(read(), c.first);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(queue.size(), 0u);
  }
}

// Closing wakes a sender blocked on a full queue; its item is refused.
TEST(BoundedQueue, CloseAndClearReleasesABlockedSender) {
  runtime::BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.push(1));
  auto sent = std::async(std::launch::async, [&] { return queue.push(2); });
  queue.close_and_clear();
  ASSERT_EQ(sent.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(queue.size(), 0u);
}

// A sender held on a full queue is counted until it is let go, by room, by the close or by its
// stop; a push that finds room is never counted.
TEST(BoundedQueue, CountsTheSendersWaitingForRoomUntilTheyAreLetGo) {
  enum class Release { Room, Close, Stop };
  const struct {
    const char* name;
    Release release;
    bool with_stop_token;
    bool sent;
  } cases[] = {
      {"room", Release::Room, false, true},    {"room, stoppable push", Release::Room, true, true},
      {"close", Release::Close, false, false}, {"close, stoppable push", Release::Close, true, false},
      {"stop", Release::Stop, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.push(1));
    EXPECT_EQ(queue.waiting_to_push(), 0u);
    std::stop_source stop;
    auto sent = std::async(std::launch::async,
                           [&] { return c.with_stop_token ? queue.push(2, stop.get_token()) : queue.push(2); });
    const auto deadline = Clock::now() + 60s;
    while (queue.waiting_to_push() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queue.waiting_to_push(), 1u);
    switch (c.release) {
      case Release::Room: EXPECT_EQ(queue.try_pop(), 1); break;
      case Release::Close: queue.close(); break;
      case Release::Stop: stop.request_stop(); break;
    }
    if (sent.wait_for(30s) != std::future_status::ready) {
      queue.close();  // lets the sender go, so that the test ends
      FAIL() << "the sender was not let go";
    }
    EXPECT_EQ(sent.get(), c.sent);
    EXPECT_EQ(queue.waiting_to_push(), 0u);
  }
}
