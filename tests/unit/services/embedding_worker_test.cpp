// The embedding worker's inbox and the hand-off of a saved note to both indexing workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/note_reindex.h"
#include "app/unlock_workers.h"
#include "app/vault_session.h"
#include "services/search/embedding_worker.h"
#include "services/search/search_worker.h"
#include "support/held_sender.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

// Empties the queue without waiting: it pops until try_pop gives nothing and returns the events in
// the order they came out. The events are consumed, so a second drain of the same queue shows only
// what was sent in between.
template <typename T>
std::vector<T> drain(runtime::BoundedQueue<T>& queue) {
  std::vector<T> out;
  while (auto e = queue.try_pop()) out.push_back(*e);
  return out;
}

TEST(EmbeddingWorker, DescribesEachKindAsTheLogShowsIt) {
  const struct {
    services::EmbeddingEvent event;
    const char* text;
  } cases[] = {
      {services::ChunkUpsert{"42"}, R"(ChunkUpsert { chunk_id: "42" })"},
      {services::ChunkUpsert{"a\"b"}, R"(ChunkUpsert { chunk_id: "a\"b" })"},
      {services::RebuildAll{}, "RebuildAll"},
      {services::RebuildIndex{}, "RebuildIndex"},
  };
  // The expected texts are raw strings, so the backslash in the second one is a real character: a
  // quote inside an id must come out escaped, while the two events without data are just their
  // names.
  for (const auto& c : cases) EXPECT_EQ(services::describe(c.event), c.text);
}

TEST(EmbeddingWorker, QueuesInOrderAndLogsEachEnqueue) {
  services::EmbeddingWorker worker;
  EXPECT_EQ(worker.queue()->capacity(), 2048u);
  tolvarek_test::LogCapture logs("trace");
  EXPECT_EQ(worker.enqueue(services::RebuildIndex{}), std::nullopt);
  EXPECT_EQ(worker.enqueue(services::RebuildAll{}), std::nullopt);
  const auto lines = logs.with_message("enqueue");
  // Later lines index into this vector, so a wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "embedding_worker");
  EXPECT_EQ(lines[0].level, logging::Level::Info);
  EXPECT_EQ(lines[0].field("event"), "RebuildIndex");
  EXPECT_EQ(lines[1].field("event"), "RebuildAll");
  // Nothing in this test consumes the inbox, so both events are still there, in the order they
  // were sent.
  EXPECT_EQ(drain(*worker.queue()),
            (std::vector<services::EmbeddingEvent>{services::RebuildIndex{}, services::RebuildAll{}}));
}

TEST(EmbeddingWorker, AClosedInboxRefusesWithItsTextAndAnErrorLine) {
  services::EmbeddingWorker worker;
  worker.shutdown();
  tolvarek_test::LogCapture logs("trace");
  // The caller gets the queue's reason behind a prefix, while the log's error field below carries
  // the reason alone.
  EXPECT_EQ(worker.enqueue(services::RebuildIndex{}),
            std::optional<std::string>("embedding queue send failed: channel closed"));
  const auto failed = logs.with_message("enqueue failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, logging::Level::Error);
  EXPECT_EQ(failed[0].field("error"), "channel closed");
  EXPECT_EQ(worker.queue()->size(), 0u);
}

// With room for one event, the test thread plays the consumer. RebuildAll fills the slot and the
// second send waits; one pop lets it in, which fills the slot again, so the third send waits until
// the shutdown refuses it.
TEST(EmbeddingWorker, AFullInboxHoldsTheSenderUntilThereIsRoomOrItCloses) {
  services::EmbeddingWorker worker(1);
  ASSERT_EQ(worker.enqueue(services::RebuildAll{}), std::nullopt);
  // Tells how many sends have returned while the thread still runs. The two results are plain
  // objects, so they are read only after the join.
  std::atomic<int> answered{0};
  std::optional<std::string> second, third;
  std::thread sender([&] {
    second = worker.enqueue(services::RebuildIndex{});
    answered = 1;
    third = worker.enqueue(services::RebuildIndex{});
    answered = 2;
  });
  EXPECT_TRUE(tolvarek_test::wait_sender_held(*worker.queue()));
  EXPECT_EQ(answered.load(), 0);
  ASSERT_EQ(worker.queue()->try_pop(), std::optional<services::EmbeddingEvent>(services::RebuildAll{}));
  // The second send goes through; the third then waits for room again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Without this wait, the next check could still see the second send being held and take it for
  // the third. The deadline keeps a sender that never gets through from spinning here forever.
  while (answered.load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(tolvarek_test::wait_sender_held(*worker.queue()));
  EXPECT_EQ(answered.load(), 1);
  worker.shutdown();  // wakes the sender still waiting for room
  sender.join();
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(third, std::optional<std::string>("embedding queue send failed: channel closed"));
}

TEST(EmbeddingWorker, UnlockQueuesRebuildAllOnBothWorkersAndThrowsOnAClosedInbox) {
  app::UnlockWorkers workers;
  auto search = std::make_shared<services::SearchIndexWorker>();
  auto embedding = std::make_shared<services::EmbeddingWorker>();
  workers.enqueue_search_rebuild(search);
  workers.enqueue_embedding_rebuild(embedding);
  EXPECT_EQ(drain(*search->queue()), std::vector<services::IndexEvent>{services::RebuildAll{}});
  EXPECT_EQ(drain(*embedding->queue()), std::vector<services::EmbeddingEvent>{services::RebuildAll{}});
  workers.enqueue_search_rebuild(nullptr);  // no worker started: nothing to notify
  search->shutdown();
  embedding->shutdown();
  // At unlock a refused rebuild reaches the caller as an exception, unlike queue_note_reindex,
  // which gets past a closed worker quietly.
  EXPECT_THROW(workers.enqueue_search_rebuild(search), std::runtime_error);
  EXPECT_THROW(workers.enqueue_embedding_rebuild(embedding), std::runtime_error);
}

class NoteReindex : public ::testing::Test {
 protected:
  // The workers are published in the session of an open vault.
  void SetUp() override {
    state_ = tolvarek_test::make_test_app_state(dir_.path());
    tolvarek_test::unlock_test_state(*state_);
  }
  // Declared before the state, so it is destroyed after it: the fixture lets go of the state while
  // the directory still exists.
  tolvarek_test::TempDir dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(NoteReindex, SendsNoteUpsertAndRebuildIndexToTheRunningWorkers) {
  auto search = std::make_shared<services::SearchIndexWorker>();
  auto embedding = std::make_shared<services::EmbeddingWorker>();
  app::publish_session(*state_, {.search = search, .embedding = embedding});
  app::queue_note_reindex(*state_, 7);
  // The two workers are told different things: search gets the id of the saved note, embedding
  // only a RebuildIndex that names no note.
  EXPECT_EQ(drain(*search->queue()), std::vector<services::IndexEvent>{services::NoteUpsert{7}});
  EXPECT_EQ(drain(*embedding->queue()), std::vector<services::EmbeddingEvent>{services::RebuildIndex{}});
}

TEST_F(NoteReindex, MissingOrClosedWorkersSendNothingAndDoNotStopTheOther) {
  app::queue_note_reindex(*state_, 1);  // no worker in either slot

  auto search = std::make_shared<services::SearchIndexWorker>();
  // Closed before it is published, so the search send is refused while the embedding worker in the
  // same session must still get its event.
  search->shutdown();
  auto embedding = std::make_shared<services::EmbeddingWorker>();
  app::publish_session(*state_, {.search = search, .embedding = embedding});
  app::queue_note_reindex(*state_, 2);
  EXPECT_EQ(drain(*embedding->queue()), std::vector<services::EmbeddingEvent>{services::RebuildIndex{}});

  // An embedding worker alone still hears of the note.
  app::publish_session(*state_, {.embedding = embedding});
  // The search slot was left out of the session just published. The inbox was drained above, so
  // the single event found next can only come from this call.
  app::queue_note_reindex(*state_, 3);
  EXPECT_EQ(drain(*embedding->queue()), std::vector<services::EmbeddingEvent>{services::RebuildIndex{}});
}

// Guards against a deadlock: if queue_note_reindex kept the session slot locked while it waits for
// room, lock() would wait for the sender and the sender for lock(), and neither would end.
TEST_F(NoteReindex, LockingWakesASenderBlockedOnAFullEmbeddingInbox) {
  auto embedding = std::make_shared<services::EmbeddingWorker>(1);
  app::publish_session(*state_, {.embedding = embedding});
  // Takes the only place in the inbox, so the reindex below has to wait.
  ASSERT_EQ(embedding->enqueue(services::RebuildAll{}), std::nullopt);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    app::queue_note_reindex(*state_, 5);
    done = true;
  });
  EXPECT_TRUE(tolvarek_test::wait_sender_held(*embedding->queue()));
  EXPECT_FALSE(done.load());
  state_->lock();  // the slot is free, so the lock takes the worker out and closes its inbox
  sender.join();
  // The test's own shared pointer keeps the worker alive after the session has dropped it, so its
  // queue can still be read.
  EXPECT_TRUE(embedding->queue()->closed());
  EXPECT_FALSE(state_->session.has_value());
}

}  // namespace
