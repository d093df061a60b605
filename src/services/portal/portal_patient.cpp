#include "services/portal/portal_patient.h"

#include "database/row_reads.h"
#include "domain/text.h"

namespace tolvarek_desktop::services::portal {

namespace {

using db::optional_text;
using db::required_text;

}  // namespace

PatientRow read_patient_row(db::Connection& conn, std::int64_t patient_id) {
  auto st = conn.prepare(
      "SELECT first_name, last_name, email, phone, birth_date, address_number, address_type, address_street, "
      "address_postal_code, address_city, created_at FROM patient WHERE id = ?1 AND deleted_at IS NULL");
  st.bind(1, patient_id);
  if (!st.step()) throw db::SqlError::no_rows();
  PatientRow p;
  p.first_name = required_text(st, 0, "first_name");
  p.last_name = required_text(st, 1, "last_name");
  p.email = optional_text(st, 2);
  p.phone = optional_text(st, 3);
  p.birth_date = optional_text(st, 4);
  p.address_number = optional_text(st, 5);
  p.address_type = optional_text(st, 6);
  p.address_street = optional_text(st, 7);
  p.postal_code = optional_text(st, 8);
  p.city = optional_text(st, 9);
  p.created_at = required_text(st, 10, "created_at");
  return p;
}

std::optional<std::string> usable_email(const PatientRow& row) {
  if (!row.email || domain::text::trim(*row.email).empty()) return std::nullopt;
  return row.email;
}

std::string patient_since(const PatientRow& row) { return row.created_at.substr(0, row.created_at.find('T')); }

}  // namespace tolvarek_desktop::services::portal
