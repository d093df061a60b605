#include "services/invoice_generation/invoice_lines.h"

#include "domain/text.h"
#include "services/held_session.h"
#include "services/invoice_generation/invoice_files.h"

namespace tolvarek_desktop::services::invoice_generation {

Checked<InvoiceLineContext> load_invoice_line(db::Connection& conn, std::int64_t session_id, std::string_view prefix,
                                              const domain::Clock& clock) {
  InvoiceLineContext line;
  line.session_id = session_id;
  std::int64_t patient_id = 0;
  {
    auto stmt = conn.prepare(
        "SELECT s.patient_id, s.date_start, s.invoice_number, COALESCE(s.currency, 'EUR'),\n"
        "       COALESCE(NULLIF(TRIM(t.invoice_label), ''), t.label, ''),\n"
        "       " +
        std::string(kSessionAmountSql) +
        ",\n"
        "       COALESCE(s.payment_status, '') = 'paid'\n"
        "  FROM session s LEFT JOIN tariff t ON t.id = s.tariff_id\n"
        "  WHERE s.id = ?1");
    stmt.bind(1, session_id);
    if (!stmt.step()) return ServiceError::not_found_resource("session", session_id);
    patient_id = stmt.column_int64(0);
    line.session_date = stmt.column_text(1);
    if (!stmt.column_is_null(2)) line.stored_invoice_number = stmt.column_text(2);
    line.currency = stmt.column_text(3);
    line.label = stmt.column_text(4);
    line.amount = stmt.column_double(5);
    line.paid = stmt.column_int64(6) != 0;
  }
  {
    auto stmt = conn.prepare("SELECT first_name, last_name, COALESCE(email, '') FROM patient WHERE id = ?1");
    stmt.bind(1, patient_id);
    if (!stmt.step()) return ServiceError(ServiceError::Kind::NotFound, "Resource not found");
    line.patient_first_name = stmt.column_text(0);
    line.patient_last_name = stmt.column_text(1);
    line.patient_email = stmt.column_text(2);
  }
  if (domain::text::trim(line.label).empty()) {
    return ServiceError::validation("session " + std::to_string(session_id) + " has no applied tariff label");
  }
  // Refused here, in the first pass of either road, before any document or number exists.
  if (auto allowed = check_invoice_issuable(conn, session_id, clock); !allowed) return allowed.error();
  auto number = resolve_invoice_number(conn, line.stored_invoice_number, prefix, clock);
  if (!number) return number.error();
  line.invoice_number = number.value();
  return line;
}

}  // namespace tolvarek_desktop::services::invoice_generation
