#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "database/database.h"
#include "runtime/thread_pool.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services {

// Runs `work` with one pooled connection on the blocking pool. Pool and engine failures become
// Database errors; a task that dies is answered by `on_died`, given the failure text.
template <typename T, typename F, typename OnDied>
Checked<T> with_connection_or(const db::Database& db, F work, OnDied on_died) {
  try {
    return runtime::run_blocking([db, work = std::move(work)]() -> Checked<T> {
      try {
        auto conn = db.connection();
        return work(*conn);
      } catch (const db::DatabaseError& e) {
        return ServiceError::from_database_error(e);
      } catch (const db::SqlError& e) {
        return ServiceError::from_sql_error(e);
      }
    });
  } catch (const std::exception& e) {
    return on_died(std::string_view(e.what()));
  }
}

// The same, a task that dies becoming Internal under `operation`.
template <typename T, typename F>
Checked<T> with_connection(std::string_view operation, const db::Database& db, F work) {
  return with_connection_or<T>(
      db, std::move(work), [operation](std::string_view what) { return ServiceError::internal_op(operation, what); });
}

// The same for the commands whose failures reach the page as plain texts: the pool's, the
// engine's or the dead task's own text, with no log line.
template <typename T, typename F>
TextResult<T> with_connection_text(const db::Database& db, F work) {
  using Outcome = TextResult<T>;
  try {
    return runtime::run_blocking([db, work = std::move(work)]() -> Outcome {
      try {
        auto conn = db.connection();
        return work(*conn);
      } catch (const db::DatabaseError& e) {
        return e.display();
      } catch (const db::SqlError& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace tolvarek_desktop::services
