/*
 * Sends the slots of the export window to the remote and keeps the token it answers.
 * push_all_sessions reads the slots, pushes them and stores the token, in that order, and returns
 * at the first step that fails. Only the two database steps go through on_connection, so no
 * connection is held while the remote is called.
 */
#include "services/calendar/export/push.h"

#include <exception>
#include <vector>

#include "runtime/thread_pool.h"
#include "services/calendar/export/sync.h"

namespace tolvarek_desktop::services::calendar_export {

namespace {

// Runs `work` with a pooled connection on the blocking pool; every failure is a Database error.
template <typename T, typename F>
domain::Result<T, CalendarExportError> on_connection(const db::Database& db, F work) {
  using Outcome = domain::Result<T, CalendarExportError>;
  try {
    // The captures by reference hold because run_blocking hands back the work's result, so the
    // caller's frame outlives the work.
    return runtime::run_blocking([&]() -> Outcome {
      try {
        auto conn = db.connection();
        if constexpr (std::is_void_v<T>) {
          work(*conn);
          return {};
        } else {
          return work(*conn);
        }
      } catch (const db::DatabaseError& e) {
        return CalendarExportError::database(e.display());
      } catch (const db::SqlError& e) {
        return CalendarExportError::database(e.what());
      }
    });
  } catch (const std::exception& e) {
    return CalendarExportError::database(e.what());
  }
}

}  // namespace

TokenResult push_all_sessions(const db::Database& db, const AccountService& account,
                              calendar_sync::CalendarRemote& remote, const domain::Clock& clock) {
  using Slots = std::vector<tolvarek_types::ExportSessionSlot>;
  const std::string base = account.api_base_url;
  auto slots = on_connection<Slots>(db, [&](db::Connection& conn) { return collect_sessions_for_export(conn, clock); });
  if (!slots) return slots.error();
  auto token = remote.push_sessions(base, slots.value());
  if (!token) return token.error();
  auto stored = on_connection<void>(db, [&](db::Connection& conn) { store_ical_token(conn, token.value()); });
  if (!stored) return stored.error();
  return token.value();
}

}  // namespace tolvarek_desktop::services::calendar_export
