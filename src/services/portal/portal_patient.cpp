/*
 * Reads a patient's row for the portal code and derives from it the e-mail and start date that
 * activation sends.
 */
#include "services/portal/portal_patient.h"

#include "domain/text.h"
#include "services/patients/entry.h"

namespace tolvarek_desktop::services::portal {

PatientRow read_patient_row(db::Connection& conn, std::int64_t patient_id) {
  auto patient = select_live_patient(conn, patient_id);
  if (!patient) throw db::SqlError::no_rows();
  return std::move(*patient);
}

std::optional<std::string> usable_email(const PatientRow& row) {
  if (!row.email || domain::text::trim(*row.email).empty()) return std::nullopt;
  return row.email;
}

// Without a "T", `find` gives npos and the whole text is kept; "2024-03-05T09:10:00Z" gives
// "2024-03-05".
std::string patient_since(const PatientRow& row) { return row.created_at.substr(0, row.created_at.find('T')); }

}  // namespace tolvarek_desktop::services::portal
