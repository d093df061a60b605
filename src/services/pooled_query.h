#pragma once

#include <exception>
#include <future>
#include <string>
#include <string_view>
#include <utility>

#include "database/database.h"
#include "database/disk_full.h"
#include "runtime/thread_pool.h"
#include "services/disk_full.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services {

// The task that runs `work` with one pooled connection, pool and engine failures becoming
// Database errors. A failure of work that met a full disk, whatever error it ends with, is the
// full-disk error naming what `operation` did not save (the engine has rolled the write back).
template <typename T, typename F>
auto connection_task(const db::Database& db, F work, std::string_view operation = {}) {
  return [db, work = std::move(work), operation]() -> Checked<T> {
    db::reset_disk_full_seen_on_this_thread();
    try {
      auto conn = db.connection();
      Checked<T> outcome = work(*conn);
      if (!outcome && db::disk_full_seen_on_this_thread() && outcome.error().kind() != ServiceError::Kind::Io) {
        return disk_full_error_during(operation);
      }
      return outcome;
    } catch (const db::DatabaseError& e) {
      if (db::disk_full_seen_on_this_thread()) return disk_full_error_during(operation);
      return ServiceError::from_database_error(e);
    } catch (const db::SqlError& e) {
      if (db::is_disk_full(e) || db::disk_full_seen_on_this_thread()) return disk_full_error_during(operation);
      return ServiceError::from_sql_error(e);
    }
  };
}

// Runs `work` with one pooled connection on the blocking pool. Pool and engine failures become
// Database errors; a task that dies is answered by `on_died`, given the failure text.
template <typename T, typename F, typename OnDied>
Checked<T> with_connection_or(const db::Database& db, F work, OnDied on_died, std::string_view operation = {}) {
  try {
    return runtime::run_blocking(connection_task<T>(db, std::move(work), operation));
  } catch (const std::exception& e) {
    return on_died(std::string_view(e.what()));
  }
}

// The same, a task that dies becoming Internal under `operation`.
template <typename T, typename F>
Checked<T> with_connection(std::string_view operation, const db::Database& db, F work) {
  return with_connection_or<T>(
      db, std::move(work), [operation](std::string_view what) { return ServiceError::internal_op(operation, what); },
      operation);
}

// A query of `with_connection` started on the blocking pool without waiting for it: the caller
// does its own work meanwhile and takes the outcome with get(). The work may hold references to
// the caller's frame: the pending query waits for it when dropped without get().
template <typename T>
class PendingQuery {
 public:
  PendingQuery(std::string_view operation, std::future<Checked<T>> outcome)
      : operation_(operation), outcome_(std::move(outcome)) {}
  PendingQuery(PendingQuery&&) noexcept = default;
  PendingQuery& operator=(PendingQuery&&) = delete;
  PendingQuery(const PendingQuery&) = delete;
  PendingQuery& operator=(const PendingQuery&) = delete;
  ~PendingQuery() {
    if (outcome_.valid()) outcome_.wait();
  }

  Checked<T> get() {
    try {
      return outcome_.get();
    } catch (const std::exception& e) {
      return ServiceError::internal_op(operation_, e.what());
    }
  }

 private:
  std::string_view operation_;
  std::future<Checked<T>> outcome_;
};

template <typename T, typename F>
PendingQuery<T> start_with_connection(std::string_view operation, const db::Database& db, F work) {
  return PendingQuery<T>(operation,
                         runtime::blocking_pool().submit(connection_task<T>(db, std::move(work), operation)));
}

// The same for the commands whose failures reach the page as plain texts: the pool's, the
// engine's or the dead task's own text, with no log line; a failure of work that met a full disk
// is the full-disk text naming what `operation` did not save.
template <typename T, typename F>
TextResult<T> with_connection_text(const db::Database& db, F work, std::string_view operation = {}) {
  using Outcome = TextResult<T>;
  try {
    return runtime::run_blocking([db, work = std::move(work), operation]() -> Outcome {
      db::reset_disk_full_seen_on_this_thread();
      try {
        auto conn = db.connection();
        Outcome outcome = work(*conn);
        if (!outcome && db::disk_full_seen_on_this_thread()) return disk_full_text(unsaved_by(operation));
        return outcome;
      } catch (const db::DatabaseError& e) {
        if (db::disk_full_seen_on_this_thread()) return disk_full_text(unsaved_by(operation));
        return e.display();
      } catch (const db::SqlError& e) {
        if (db::is_disk_full(e) || db::disk_full_seen_on_this_thread()) return disk_full_text(unsaved_by(operation));
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace tolvarek_desktop::services
