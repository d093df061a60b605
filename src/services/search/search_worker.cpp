#include "services/search/search_worker.h"

#include <malloc.h>

#include <algorithm>
#include <variant>

#include "database/page_cache.h"
#include "database/row_reads.h"
#include "domain/rfc3339.h"
#include "logging/log.h"
#include "services/search/search_index.h"

namespace tolvarek_desktop::services {

namespace {

constexpr std::chrono::milliseconds kShutdownGrace{100};

constexpr const char* kTarget = "search_worker";

std::vector<std::int64_t> live_note_ids(db::Connection& conn, std::optional<std::int64_t> patient_id) {
  std::vector<std::int64_t> ids;
  auto st = patient_id ? conn.prepare("SELECT id FROM session_note WHERE patient_id = ?1 AND deleted_at IS NULL")
                       : conn.prepare("SELECT id FROM session_note WHERE deleted_at IS NULL");
  if (patient_id) st.bind(1, *patient_id);
  while (st.step()) ids.push_back(st.column_int64(0));
  return ids;
}

// The columns of an indexed chunk, for a note or for all of them.
constexpr const char* kChunkColumnsSql =
    "SELECT c.id AS chunk_id, c.note_id, n.patient_id, p.first_name, p.last_name, s.date_start, c.chunk_index, "
    "c.text_plain "
    "FROM note_chunk c JOIN session_note n ON n.id = c.note_id JOIN session s ON s.id = n.session_id "
    "JOIN patient p ON p.id = n.patient_id ";

// Reads the rows of those columns by name, looked up once per statement.
class ChunkReader {
 public:
  explicit ChunkReader(const db::Statement& st)
      : columns_(db::column_indexes(st, "chunk_id", "note_id", "patient_id", "first_name", "last_name", "date_start",
                                    "chunk_index", "text_plain")) {}

  IndexedChunk read(const db::Statement& st) const {
    const auto [chunk_id, note_id, patient_id, first_name, last_name, date_start, chunk_index, text_plain] = columns_;
    return IndexedChunk{st.column_int64(chunk_id),    st.column_int64(note_id),
                        st.column_int64(patient_id),  st.column_text(first_name),
                        st.column_text(last_name),    session_date_seconds(st.column_text(date_start)),
                        st.column_int64(chunk_index), st.column_text(text_plain)};
  }

 private:
  std::array<int, 8> columns_;
};

struct Apply {
  db::Connection& conn;
  SearchIndex& index;
  std::stop_token stop;

  std::optional<std::string> notes(const std::vector<std::int64_t>& ids) const {
    for (std::int64_t id : ids) {
      if (stop.stop_requested()) return std::nullopt;
      if (auto failed = index_note(conn, index, id)) return failed;
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const PatientReindex& e) const {
    return notes(live_note_ids(conn, e.patient_id));
  }
  std::optional<std::string> operator()(const NoteUpsert& e) const { return index_note(conn, index, e.note_id); }
  std::optional<std::string> operator()(const NoteDelete& e) const {
    if (auto failed = index.delete_note(e.note_id)) return failed->display();
    return std::nullopt;
  }
  // Emptied first, so that documents of deleted notes and patients do not outlive a rebuild;
  // then every live chunk in one read, note after note, each note added in its own transaction.
  std::optional<std::string> operator()(const RebuildAll&) const {
    if (auto failed = index.clear()) return failed->display();
    auto st =
        conn.prepare(std::string(kChunkColumnsSql) + "WHERE n.deleted_at IS NULL ORDER BY c.note_id, c.chunk_index");
    const ChunkReader chunks(st);
    std::vector<IndexedChunk> note;
    auto flush = [&]() -> std::optional<std::string> {
      if (note.empty()) return std::nullopt;
      auto failed = index.add_note(note);
      note.clear();
      if (failed) return failed->display();
      return std::nullopt;
    };
    while (st.step()) {
      IndexedChunk c = chunks.read(st);
      if (!note.empty() && note.front().note_id != c.note_id) {
        if (stop.stop_requested()) return std::nullopt;
        if (auto failed = flush()) return failed;
      }
      note.push_back(std::move(c));
    }
    if (stop.stop_requested()) return std::nullopt;
    return flush();
  }
};

}  // namespace

std::int64_t session_date_seconds(const std::string& date_start) {
  auto instant = domain::parse_rfc3339(date_start);
  if (!instant) return 0;
  return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
}

std::optional<std::string> index_note(db::Connection& conn, SearchIndex& index, std::int64_t note_id) {
  std::vector<IndexedChunk> chunks;
  try {
    // Chunks of a live note only: a deleted note keeps no documents.
    auto st = conn.prepare(std::string(kChunkColumnsSql) + "WHERE c.note_id = ?1 AND n.deleted_at IS NULL");
    st.bind(1, note_id);
    const ChunkReader reader(st);
    while (st.step()) chunks.push_back(reader.read(st));
  } catch (const db::SqlError& e) {
    // The old documents still go, so a note that cannot be read is not found either.
    if (auto failed = index.delete_note(note_id)) {
      TLOG_WARN(kTarget, "failed to delete old note from index", {"error", failed->display()});
    }
    return std::string(e.what());
  }
  if (auto failed = index.replace_note(note_id, chunks)) return failed->display();
  return std::nullopt;
}

std::optional<std::string> process_batch(const db::Database& db, SearchIndex& index,
                                         const std::vector<IndexEvent>& batch, std::stop_token stop) {
  TLOG_INFO(kTarget, "process_batch", {"events", static_cast<std::int64_t>(batch.size())});
  if (auto failed = set_rebuild_flags(db, false, true)) return failed->display();

  std::optional<std::string> error;
  try {
    auto conn = db.connection();
    const Apply apply{*conn, index, stop};
    bool rebuilt = false;
    for (const auto& event : batch) {
      if (stop.stop_requested()) break;
      rebuilt = rebuilt || std::holds_alternative<RebuildAll>(event);
      error = std::visit(apply, event);
      if (error) break;
    }
    // A full rebuild read every note's pages once into this connection's cache, where nothing
    // reads them again soon: they are dropped before the connection goes back to the pool, and
    // the heap they leave goes back to the system.
    if (rebuilt) {
      db::release_page_cache(*conn);
      malloc_trim(0);
    }
  } catch (const db::DatabaseError& e) {
    error = e.display();
  } catch (const db::SqlError& e) {
    error = std::string(e.what());
  }

  // A batch cut short by the lock is as incomplete as a failed one.
  if (!error && stop.stop_requested()) error = std::string("stopped");
  if (error) {
    (void)set_rebuild_flags(db, true, false);
    return error;
  }
  if (auto failed = index.reload()) TLOG_WARN(kTarget, "reader reload failed", {"error", failed->display()});
  if (auto failed = mark_indexed_now(db)) return failed->display();
  return std::nullopt;
}

SearchIndexWorker::SearchIndexWorker(std::size_t capacity)
    : queue_(std::make_shared<runtime::BoundedQueue<IndexEvent>>(capacity)) {}

SearchIndexWorker::~SearchIndexWorker() {
  queue_->close();
  thread_.request_stop();
}

std::shared_ptr<SearchIndexWorker> SearchIndexWorker::start(const db::Database& db, std::shared_ptr<SearchIndex> index,
                                                            std::chrono::milliseconds quiet) {
  auto worker = std::make_shared<SearchIndexWorker>();
  // The thread holds the inbox, the vault handle and the index, never the handle itself, so the
  // lock path's drop of the handle is what ends it.
  worker->thread_ = runtime::StoppableWorker(
      "search-index",
      [queue = worker->queue_,
       held = std::make_shared<std::pair<db::Database, std::shared_ptr<SearchIndex>>>(db, std::move(index)),
       quiet](std::stop_token stop) mutable {
        // Taken out of the capture, so the vault handle goes when the body returns.
        const auto resources = std::move(held);
        const db::Database& vault = resources->first;
        SearchIndex& target = *resources->second;
        while (!stop.stop_requested()) {
          std::vector<IndexEvent> batch = queue->pop_batch_after_quiet(quiet, stop);
          if (batch.empty() || stop.stop_requested()) break;
          (void)process_batch(vault, target, batch, stop);
        }
      });
  return worker;
}

std::optional<std::string> SearchIndexWorker::enqueue(IndexEvent event) {
  if (!queue_->push(std::move(event))) return std::string("index queue send failed: channel closed");
  return std::nullopt;
}

void SearchIndexWorker::shutdown() {
  queue_->close();
  // An idle thread ends at once and drops its vault handle before the lock goes on; one in the
  // middle of a note is left to finish on its own.
  thread_.request_stop();
  (void)thread_.wait_stopped(kShutdownGrace);
  thread_.cancel_detached();
}

bool SearchIndexWorker::wait_stopped(std::chrono::milliseconds timeout) { return thread_.wait_stopped(timeout); }

}  // namespace tolvarek_desktop::services
