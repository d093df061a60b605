/*
 * Gathers what one invoice line needs from the session, its tariff and its patient, refuses what
 * cannot be invoiced, and then works out the number to print. It only reads: the number of a
 * session without one is a forecast that issue_invoice confirms or rejects later. The checks come
 * before the number, so a refused session never reaches the numbering.
 */
#include "services/invoice_generation/invoice_lines.h"

#include "database/row_reads.h"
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
    // The label is the tariff's invoice label unless that is NULL or blank, then its ordinary
    // label, then empty text. With an invoice label of "  " and a label of "Consultation", the
    // line reads "Consultation".
    auto stmt = conn.prepare(
        "SELECT s.patient_id, s.date_start, s.invoice_number, COALESCE(s.currency, 'EUR') AS currency,\n"
        "       COALESCE(NULLIF(TRIM(t.invoice_label), ''), t.label, '') AS label,\n"
        "       " +
        std::string(kSessionAmountSql) +
        " AS amount,\n"
        "       COALESCE(s.payment_status, '') = 'paid' AS paid\n"
        "  FROM session s LEFT JOIN tariff t ON t.id = s.tariff_id\n"
        "  WHERE s.id = ?1");
    stmt.bind(1, session_id);
    if (!stmt.step()) return ServiceError::not_found_resource("session", session_id);
    const auto [patient, start, number, currency, label, amount, paid] =
        db::column_indexes(stmt, "patient_id", "date_start", "invoice_number", "currency", "label", "amount", "paid");
    patient_id = stmt.column_int64(patient);
    line.session_date = stmt.column_text(start);
    // NULL stays an empty optional, which resolve_invoice_number treats like a blank number.
    if (!stmt.column_is_null(number)) line.stored_invoice_number = stmt.column_text(number);
    line.currency = stmt.column_text(currency);
    line.label = stmt.column_text(label);
    line.amount = stmt.column_double(amount);
    line.paid = stmt.column_int64(paid) != 0;
  }
  {
    auto stmt = conn.prepare("SELECT first_name, last_name, COALESCE(email, '') AS email FROM patient WHERE id = ?1");
    stmt.bind(1, patient_id);
    if (!stmt.step()) return ServiceError(ServiceError::Kind::NotFound, "Resource not found");
    const auto [first, last, email] = db::column_indexes(stmt, "first_name", "last_name", "email");
    line.patient_first_name = stmt.column_text(first);
    line.patient_last_name = stmt.column_text(last);
    line.patient_email = stmt.column_text(email);
  }
  // Also catches a session without a tariff: the LEFT JOIN keeps its row, and its label is then
  // empty.
  if (domain::text::trim(line.label).empty()) {
    return ServiceError::validation("session " + std::to_string(session_id) + " has no applied tariff label");
  }
  // Refused here, in the first pass of either road, before any document or number exists.
  if (auto allowed = check_invoice_issuable(conn, session_id, clock); !allowed) return allowed.error();
  // Several unnumbered sessions loaded one after the other all get the same number here, since
  // nothing is consumed; predict_invoice_numbers is what tells them apart in a final run.
  auto number = resolve_invoice_number(conn, line.stored_invoice_number, prefix, clock);
  if (!number) return number.error();
  line.invoice_number = number.value();
  return line;
}

}  // namespace tolvarek_desktop::services::invoice_generation
