/*
 * Reads and changes the export switch and runs the manual push. Switching on and the manual push
 * both go through push_all_sessions, which stores the feed token itself, so the code here only
 * adds the switch. The settings are read and written inside with_connection, while the calls to
 * the remote are made outside it. A failed push ends either call before the switch is touched.
 */
#include "services/calendar/export/export_service.h"

#include "services/calendar/export/push.h"
#include "services/calendar/export/sync.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::calendar_export {

namespace {
ServiceError push_failed(const CalendarExportError& error) {
  return ServiceError(ServiceError::Kind::Internal, error.message());
}
}  // namespace

Checked<tolvarek_types::CalendarExportStatus> get_calendar_export_status(const db::Database& db,
                                                                         const AccountService& account) {
  using Status = tolvarek_types::CalendarExportStatus;
  const std::string base = account.api_base_url;
  return with_connection<Status>("get_calendar_export_status", db, [base](db::Connection& conn) -> Checked<Status> {
    Status status;
    status.enabled = is_export_enabled(conn);
    if (status.enabled) {
      // A token may be stored while the switch is off, because a manual push stores one without
      // touching the switch. That is why the address is filled in only behind the enabled check.
      if (auto token = get_ical_token(conn)) status.ical_url = build_ical_url(base, *token);
    }
    return status;
  });
}

Checked<tolvarek_types::CalendarExportStatus> set_calendar_export_enabled(const db::Database& db,
                                                                          const AccountService& account,
                                                                          calendar_sync::CalendarRemote& remote,
                                                                          bool enabled, const domain::Clock& clock) {
  using Status = tolvarek_types::CalendarExportStatus;
  const std::string base = account.api_base_url;
  if (enabled) {
    auto token = push_all_sessions(db, account, remote, clock);
    if (!token) return push_failed(token.error());
    // The token is already stored here. If this write fails, the switch keeps its earlier value
    // and the new token stays.
    auto written = with_connection<void>("set_calendar_export_enabled", db, [](db::Connection& conn) -> Checked<void> {
      set_export_enabled(conn, true);
      return {};
    });
    if (!written) return written.error();
    return Status{true, build_ical_url(base, token.value())};
  }
  (void)remote.delete_sessions(base);
  // Switch and token are changed on the same connection, so a disabled export leaves no token to
  // build an address from.
  auto written = with_connection<void>("set_calendar_export_enabled", db, [](db::Connection& conn) -> Checked<void> {
    set_export_enabled(conn, false);
    delete_ical_token(conn);
    return {};
  });
  if (!written) return written.error();
  return Status{false, std::nullopt};
}

Checked<void> trigger_calendar_export_now(const db::Database& db, const AccountService& account,
                                          calendar_sync::CalendarRemote& remote, const domain::Clock& clock) {
  auto token = push_all_sessions(db, account, remote, clock);
  if (!token) return push_failed(token.error());
  return {};
}

}  // namespace tolvarek_desktop::services::calendar_export
