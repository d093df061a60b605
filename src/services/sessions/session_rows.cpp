/*
 * Holds the session SQL that the session operations share: a timestamp in the stored format, the
 * read of one session in the form's shape, and the insert of an edit event on the caller's
 * connection, inside whatever transaction is open there.
 */
#include "services/sessions/session_rows.h"

#include "database/record_rows.h"
#include "domain/rfc3339.h"

namespace tolvarek_desktop::services::sessions {

std::string session_timestamp(std::chrono::system_clock::time_point when) {
  // The tick of system_clock differs between standard libraries; the cast hands the formatter
  // nanoseconds on each platform.
  return domain::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(when), "+00:00");
}

const char* const kSessionDetailColumns =
    "id, patient_id, date_start, duration_min, modality, motive, status, payment_status, tariff_id, tariff_amount, "
    "tariff_amount_minor, currency, payment_method";

std::optional<tolvarek_types::SessionDetail> select_session_detail(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare_kept(std::string("SELECT ") + kSessionDetailColumns + " FROM session WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return db::read_record<tolvarek_types::SessionDetail>(st);
}

void insert_session_update_event(db::Connection& conn, std::int64_t session_id, std::string_view timestamp) {
  auto st = conn.prepare("INSERT INTO session_update_event (session_id, updated_at, created_at) VALUES (?1, ?2, ?3)");
  st.bind(1, session_id);
  st.bind(2, timestamp);
  st.bind(3, timestamp);
  st.step();
}

}  // namespace tolvarek_desktop::services::sessions
