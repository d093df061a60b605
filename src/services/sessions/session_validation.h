#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/service_error.h"

// Whether a session may be stored as submitted. The timing rule needs no database; the others
// read through the caller's connection (and throw db::SqlError for engine failures). None writes.
namespace tolvarek_desktop::services::sessions {

// A session that has not ended by `clock` must be to_do or cancelled; one that has ended must
// not be to_do. The start is the normalised stored text.
Checked<void> validate_session_status_timing(std::string_view status, std::string_view date_start,
                                             std::int64_t duration_min, const domain::Clock& clock);

// An active tariff whose cancellation flag matches the status (cancelled and no_show take a
// cancellation tariff, the others an ordinary one). No tariff passes.
Checked<void> validate_tariff_for_session_status(db::Connection& conn, std::optional<std::int64_t> tariff_id,
                                                 std::string_view status);

// A patient's first session (no other row, whatever its date or status) must be new_patient.
Checked<void> validate_session_motive_for_patient(db::Connection& conn, std::int64_t patient_id,
                                                  std::string_view motive,
                                                  std::optional<std::int64_t> excluded_session_id);

// The method to store: nothing for an absent or blank one, else the trimmed text when it is one of
// the configured methods (compared trimmed and lower-cased).
Checked<std::optional<std::string>> validate_payment_method(db::Connection& conn,
                                                            const std::optional<std::string>& method);

// No other session that is neither cancelled nor no_show overlaps [start, start + duration).
// Wall clocks are compared as if they were UTC, on whole seconds as integers.
Checked<void> validate_session_overlap(db::Connection& conn, std::string_view date_start, std::int64_t duration_min,
                                       std::optional<std::int64_t> excluded_session_id);

}  // namespace tolvarek_desktop::services::sessions
