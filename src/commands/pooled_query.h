#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "commands/error.h"
#include "commands/utils.h"
#include "database/database.h"
#include "runtime/thread_pool.h"

namespace tolvarek_desktop::commands {

// Runs `work` with one pooled connection on the blocking pool. Pool and engine failures become
// Database errors; a task that dies becomes Internal under `operation`.
template <typename T, typename F>
Checked<T> with_connection(std::string_view operation, const db::Database& db, F work) {
  try {
    return runtime::run_blocking([db, work = std::move(work)]() -> Checked<T> {
      try {
        auto conn = db.connection();
        return work(*conn);
      } catch (const db::DatabaseError& e) {
        return CommandError::from_database_error(e);
      } catch (const db::SqlError& e) {
        return CommandError::from_sql_error(e);
      }
    });
  } catch (const std::exception& e) {
    return CommandError::internal_op(operation, e.what());
  }
}

}  // namespace tolvarek_desktop::commands
