#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/service_error.h"
#include "types/session.h"

// The parts of booking and editing that the application layer needs beside the use cases: the
// nine submitted fields, their checks before the database, and an edit that reports the note it
// moved so the note can be re-indexed.
namespace tolvarek_desktop::services::sessions {

struct SessionFields {
  std::int64_t patient_id = 0;
  std::string date_start;
  std::int64_t duration_min = 0;
  std::string modality;
  std::string motive;
  std::string status;
  std::string payment_status;
  std::optional<std::int64_t> tariff_id;
  std::optional<std::string> payment_method;

  template <typename Input>
  static SessionFields from(const Input& in) {
    return SessionFields{in.patient_id, in.date_start,     in.duration_min, in.modality,      in.motive,
                         in.status,     in.payment_status, in.tariff_id,    in.payment_method};
  }
};

// The start normalised, the enumerations trimmed and checked (modality, motive, status, payment
// status), then the timing rule.
Checked<SessionFields> prepare_session_fields(const SessionFields& raw, const domain::Clock& clock);

struct SessionUpdate {
  tolvarek_types::SessionDetail session;
  // The note of an unbilled session moved to another patient or start, and the patient it left.
  std::optional<std::int64_t> moved_note;
  std::optional<std::int64_t> previous_patient_id;
};
Checked<SessionUpdate> update_session_moving_note(const db::Database& db,
                                                  const tolvarek_types::UpdateSessionInput& input,
                                                  const domain::Clock& clock = domain::system_clock());

// Points the session's note and its chunks at the patient and start, in place; the note's id, or
// nothing when the session has no note.
std::optional<std::int64_t> move_session_note(db::Connection& conn, std::int64_t session_id, std::int64_t patient_id,
                                              std::string_view date_start);

}  // namespace tolvarek_desktop::services::sessions
