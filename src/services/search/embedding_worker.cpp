/*
 * Runs the background thread that keeps chunk embeddings and the vector index up to date.
 * enqueue() puts events on a bounded queue; the thread takes them in batches, loads the model when
 * the first batch arrives, embeds what the database lists as pending, then updates the index and
 * its metadata file. Events say that there is work, while the NULL embeddings in the database say
 * which chunks need it. The queue and the provider cell are shared between the worker object and
 * its thread. Stopping closes the queue and sets a stop token, which the loop checks between
 * steps.
 */
#include "services/search/embedding_worker.h"

#include <random>
#include <thread>

#include "logging/log.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::services {

namespace {

// The longest that shutdown() waits for the thread before letting it go.
constexpr std::chrono::milliseconds kShutdownGrace{100};
constexpr const char* kTarget = "embedding_worker";
constexpr const char* kClosed = "channel closed";

// Visitor for the log text of an event. std::visit needs an overload for each alternative, so a
// new event type does not compile until it has one here.
struct Describe {
  std::string operator()(const ChunkUpsert& e) const {
    return "ChunkUpsert { chunk_id: " + tolvarek_types::string_literal(e.chunk_id, tolvarek_types::kMessageLiteral) +
           " }";
  }
  std::string operator()(const RebuildAll&) const { return "RebuildAll"; }
  std::string operator()(const RebuildIndex&) const { return "RebuildIndex"; }
};
}  // namespace

std::string describe(const EmbeddingEvent& event) { return std::visit(Describe{}, event); }

EmbeddingWorker::EmbeddingWorker(std::size_t capacity)
    : queue_(std::make_shared<runtime::BoundedQueue<EmbeddingEvent>>(capacity)) {}

// Closing the queue makes later pushes fail, and the stop request ends the thread's loop at its
// next check.
EmbeddingWorker::~EmbeddingWorker() {
  queue_->close();
  thread_.request_stop();
}

// Answers nothing when the event was queued, or the error text when the queue is closed.
std::optional<std::string> EmbeddingWorker::enqueue(EmbeddingEvent event) {
  // Logged before the push, because the event is moved into the queue there.
  TLOG_INFO(kTarget, "enqueue", {"event", describe(event)});
  if (!queue_->push(std::move(event))) {
    TLOG_ERROR(kTarget, "enqueue failed", {"error", std::string(kClosed)});
    return std::string("embedding queue send failed: ") + kClosed;
  }
  return std::nullopt;
}

void EmbeddingWorker::shutdown() {
  // Closed first, so an event sent during the wait below is refused with an error instead of being
  // queued for a thread that is ending.
  queue_->close();
  // An idle thread ends at once and drops its vault handle before the lock goes on; one in the
  // middle of a note is left to finish on its own.
  thread_.request_stop();
  (void)thread_.wait_stopped(kShutdownGrace);
  thread_.cancel_detached();
}

}  // namespace tolvarek_desktop::services

namespace tolvarek_desktop::services {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Embeds the chunks and stores their vectors; fewer vectors than texts fails rather than leaving
// chunks pending forever (a full re-embedding would loop on them).
std::optional<std::string> embed_and_store(const db::Database& db, const EmbeddingProvider& provider,
                                           const std::vector<PendingChunk>& chunks) {
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const auto& c : chunks) texts.push_back(c.text_plain);
  const auto start = Clock::now();
  auto vectors = provider.embed_batch(texts);
  if (!vectors) return vectors.error().display();
  TLOG_INFO(kTarget, "embed_batch completed", {"vectors", static_cast<std::int64_t>(vectors.value().size())},
            {"elapsed_ms", ms_since(start)});
  // Checked before anything is stored: 3 texts with 2 vectors fail with "expected 3 vectors, got
  // 2". It also keeps the index into the vectors below in range. Surplus vectors are ignored, as
  // the loop runs over the chunks.
  if (vectors.value().size() < texts.size()) {
    return EmbeddingError(
               EmbeddingError::Kind::Generation,
               "expected " + std::to_string(texts.size()) + " vectors, got " + std::to_string(vectors.value().size()))
        .display();
  }
  const auto store_start = Clock::now();
  // Vectors are stored one by one with no transaction around the loop. If the third of five fails,
  // the first two keep their embeddings and the other three stay pending.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto stored = store_embedding(db, chunks[i].id, vectors.value()[i]);
    if (!stored) return stored.error().display();
  }
  TLOG_INFO(kTarget, "stored embeddings", {"stored", static_cast<std::int64_t>(chunks.size())},
            {"elapsed_ms", ms_since(store_start)});
  return std::nullopt;
}

// Answers the ids of the chunks it embedded.
domain::Result<std::vector<std::string>, std::string> process_pending_chunks(const db::Database& db,
                                                                             const EmbeddingProvider& provider) {
  // A single fetch, so one call embeds at most 512 chunks: of 600 pending, 88 stay pending for a
  // later call.
  auto pending = pending_chunks(db);
  if (!pending) return pending.error().display();
  std::vector<std::string> embedded;
  if (pending.value().empty()) {
    TLOG_INFO(kTarget, "process_pending_chunks: no pending chunks");
    return embedded;
  }
  TLOG_INFO(kTarget, "process_pending_chunks: chunks to embed",
            {"chunks", static_cast<std::int64_t>(pending.value().size())});
  if (auto failed = embed_and_store(db, provider, pending.value())) return *failed;
  // The ids are moved out only now, since embed_and_store needs them to address the rows.
  for (auto& c : pending.value()) embedded.push_back(std::move(c.id));
  return embedded;
}

// Clears all embeddings, which makes every chunk pending, then embeds batch after batch until a
// fetch comes back empty. With 1200 chunks the batches hold 512, 512 and 176, and the fourth fetch
// ends the loop. It ends because each stored vector takes its chunk off the pending list.
std::optional<std::string> regenerate_all_embeddings(const db::Database& db, const EmbeddingProvider& provider,
                                                     std::stop_token stop) {
  TLOG_INFO(kTarget, "regenerate_all_embeddings: clearing existing embeddings");
  try {
    // The connection is held only inside this block; the calls in the loop below take their own.
    auto conn = db.connection();
    conn->exec(
        "UPDATE note_chunk SET embedding = NULL, embedding_model = NULL, embedding_model_version = NULL, "
        "embedding_dim = NULL, embedding_norm = NULL");
    TLOG_INFO(kTarget, "cleared embeddings rows", {"cleared", static_cast<std::int64_t>(conn->changes())});
  } catch (const db::DatabaseError& e) {
    return e.display();
  } catch (const db::SqlError& e) {
    return std::string(e.what());
  }
  const auto start = Clock::now();
  for (std::int64_t batch_num = 1;; ++batch_num) {
    // A stop takes effect between batches, not within one. The chunks not yet reached keep their
    // NULL embedding, so later pending runs can pick them up.
    if (stop.stop_requested()) return std::string("stopped");
    auto pending = pending_chunks(db);
    if (!pending) return pending.error().display();
    if (pending.value().empty()) {
      TLOG_INFO(kTarget, "regenerate_all: no more pending chunks", {"batch_num", batch_num - 1},
                {"elapsed_ms", ms_since(start)});
      return std::nullopt;
    }
    TLOG_INFO(kTarget, "regenerate_all batch", {"batch_num", batch_num},
              {"chunks", static_cast<std::int64_t>(pending.value().size())});
    if (auto failed = embed_and_store(db, provider, pending.value())) return failed;
  }
}

template <typename T>
bool holds(const std::vector<EmbeddingEvent>& events) {
  for (const auto& e : events) {
    if (std::holds_alternative<T>(e)) return true;
  }
  return false;
}

}  // namespace

// Picks a moment 50 to 70 seconds after now, both ends included: a draw of 7 gives 57 seconds. The
// generator is per thread, so calls from several threads need no lock.
Clock::time_point compute_retry_deadline(Clock::time_point now) {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> extra(0, 20);
  return now + std::chrono::seconds(50 + extra(rng));
}

// Handles a whole batch as one piece of work: embeddings first, then the index, which is read from
// the stored rows. Answers nothing on success, or the error text. A failure to embed returns
// before the index is touched.
std::optional<std::string> process_embedding_batch(const std::vector<EmbeddingEvent>& events, const db::Database& db,
                                                   VectorIndex& vector_index, const std::string& db_path,
                                                   const EmbeddingProvider& provider, std::stop_token stop) {
  bool rebuild_index = false;
  bool full_rebuild = false;
  std::vector<std::string> embedded;
  // One RebuildAll outranks the other events in the batch, because re-embedding everything covers
  // them too. Several of them in one batch still cause a single run.
  if (holds<RebuildAll>(events)) {
    full_rebuild = true;
    rebuild_index = true;
    if (auto flags = VectorIndex::set_rebuild_flags(db, false, true); !flags) {
      TLOG_WARN(kTarget, "set rebuild flags failed", {"error", flags.error().display()});
    }
    if (auto failed = regenerate_all_embeddings(db, provider, stop)) {
      TLOG_ERROR(kTarget, "full re-embed failed", {"error", *failed});
      (void)VectorIndex::set_rebuild_flags(db, true, false);
      return failed;
    }
  } else {
    // The chunk ids in ChunkUpsert events are not read: the pending list decides what is embedded.
    // A batch with only RebuildIndex therefore embeds waiting chunks as well.
    rebuild_index = holds<RebuildIndex>(events);
    auto fetched = process_pending_chunks(db, provider);
    if (!fetched) {
      TLOG_ERROR(kTarget, "pending chunk processing failed", {"error", fetched.error()});
      return fetched.error();
    }
    embedded = std::move(fetched).value();
    // New vectors are not in the index yet, so it has to be updated even when no event asked for
    // that.
    if (!embedded.empty()) rebuild_index = true;
  }
  // Skipped only when nothing changed and an index exists. The first batch after a start goes on
  // even with nothing embedded, if the index is not built yet.
  if (!rebuild_index && vector_index.is_built()) return std::nullopt;
  // Between full re-embeddings the published graph takes the changes in place.
  auto built = full_rebuild ? vector_index.build_from_db(db) : vector_index.update_from_db(db, embedded);
  if (!built) {
    TLOG_ERROR(kTarget, "HNSW index build failed", {"error", built.error().display()});
    (void)VectorIndex::set_rebuild_flags(db, true, false);
    return built.error().display();
  }
  TLOG_INFO(kTarget, "HNSW index built", {"count", static_cast<std::int64_t>(built.value())});
  // A failed metadata write is only logged; the index is already built, so the batch still counts
  // as a success.
  if (auto meta = VectorIndex::write_meta_json(db_path, built.value()); !meta) {
    TLOG_WARN(kTarget, "write_meta_json failed", {"error", meta.error().display()});
  }
  return std::nullopt;
}

std::shared_ptr<EmbeddingWorker> EmbeddingWorker::start(EmbeddingWorkerContext given) {
  TLOG_INFO(kTarget, "start called, spawning background task", {"cache_dir", given.cache_dir});
  auto worker = std::make_shared<EmbeddingWorker>();
  // The thread captures the queue and the provider cell, not the worker itself. It can therefore
  // outlive the worker object, and it does not keep that object alive.
  worker->thread_ = runtime::StoppableWorker(
      "embedding", [queue = worker->queue_, cell = worker->provider_cell_,
                    held = std::make_shared<EmbeddingWorkerContext>(std::move(given))](std::stop_token stop) mutable {
        // Taken out of the capture, so the vault handle goes when the body returns.
        const auto context = std::move(held);
        const EmbeddingWorkerContext& ctx = *context;
        TLOG_INFO(kTarget, "background task running, waiting for events");
        auto emit = [&](const std::string& status, const std::string& message) {
          if (stop.stop_requested()) return;  // locked meanwhile: the page has nothing to hear
          if (ctx.emit_status) ctx.emit_status(status, message);
          TLOG_INFO(kTarget, "status_update", {"status", status}, {"message", message});
        };
        // ctx is const, while process_embedding_batch needs an index it can change.
        VectorIndex vectors = ctx.vector_index;
        // Empty until a load succeeds, then kept for the life of the thread, so later batches
        // reuse the model.
        std::shared_ptr<EmbeddingProvider> provider;
        std::optional<Clock::time_point> retry_deadline;
        // Events taken from the queue but not yet processed. It is non-empty at the top of the
        // loop only after a failed model load.
        std::vector<EmbeddingEvent> pending;
        while (!stop.stop_requested()) {
          if (pending.empty()) {
            // Blocks until events have arrived and the quiet period has passed, so a burst of
            // edits is handled as one batch.
            auto batch = queue->pop_batch_after_quiet(ctx.quiet, stop);
            if (batch.empty()) break;  // stopped, or closed and drained
            for (auto& e : batch) pending.push_back(std::move(e));
          } else {
            // Waiting out the back-off of a failed model load; new events join the pending ones.
            while (!stop.stop_requested() && retry_deadline && Clock::now() < *retry_deadline) {
              // Sleeps in slices of 100 ms instead of until the deadline, so a stop is noticed
              // soon rather than after up to 70 seconds.
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            while (auto e = queue->try_pop()) pending.push_back(std::move(*e));
          }
          if (stop.stop_requested()) break;
          if (!provider) {
            emit("loading_model", "Loading AI model...");
            TLOG_INFO(kTarget, "initializing embedding provider (lazy)");
            // With no factory configured, the result is an ordinary ModelInit error, which follows
            // the same path as a failed load.
            auto created = ctx.create_provider
                               ? ctx.create_provider(ctx.cache_dir)
                               : domain::Result<std::shared_ptr<EmbeddingProvider>, EmbeddingError>(
                                     EmbeddingError(EmbeddingError::Kind::ModelInit, "no model configured"));
            if (!created) {
              TLOG_ERROR(kTarget, "embedding provider init failed — will retry in 50–70s",
                         {"error", created.error().display()});
              emit("error", "AI model unavailable: " + created.error().display());
              // The events stay in pending, so the next pass takes the waiting branch and tries
              // the load again after the deadline.
              retry_deadline = compute_retry_deadline(Clock::now());
              continue;
            }
            TLOG_INFO(kTarget, "embedding provider ready");
            retry_deadline.reset();
            provider = created.value();
            {
              // provider() reads this cell from other threads, so the write is made under the
              // cell's mutex.
              std::lock_guard lock(cell->mutex);
              cell->provider = provider;
            }
            if (ctx.publish_provider) ctx.publish_provider(provider);
          }
          // The events leave pending before the work starts, so a failed batch is not repeated by
          // itself. Chunks it left without an embedding are found again by the next batch.
          std::vector<EmbeddingEvent> work = std::move(pending);
          // A moved-from vector is valid but its content is unspecified; clearing it makes the
          // empty test at the top of the loop reliable.
          pending.clear();
          TLOG_INFO(kTarget, "processing batch", {"batch_size", static_cast<std::int64_t>(work.size())});
          const auto start = Clock::now();
          emit("indexing", "Generating embeddings...");
          auto failed = process_embedding_batch(work, ctx.db, vectors, ctx.db_path, *provider, stop);
          // Tested before the result, so a run cut short by a stop is not reported as an indexing
          // error.
          if (stop.stop_requested()) break;
          if (failed) {
            TLOG_ERROR(kTarget, "batch failed", {"elapsed_ms", ms_since(start)}, {"error", *failed});
            emit("error", "Indexing failed: " + *failed);
          } else {
            TLOG_INFO(kTarget, "batch complete", {"elapsed_ms", ms_since(start)});
            emit("ready", "Semantic index ready");
          }
        }
        TLOG_INFO(kTarget, "background task exiting");
      });
  return worker;
}

bool EmbeddingWorker::wait_stopped(std::chrono::milliseconds timeout) { return thread_.wait_stopped(timeout); }

// Null until the thread has loaded the model. The pointer is copied under the lock, and the
// caller's copy keeps the provider alive after that.
std::shared_ptr<EmbeddingProvider> EmbeddingWorker::provider() const {
  std::lock_guard lock(provider_cell_->mutex);
  return provider_cell_->provider;
}

}  // namespace tolvarek_desktop::services
