/*
 * Groups the selected sessions by patient, looks up each patient's other completed sessions of the
 * month, and builds the preview of one patient's first e-mail. The plan is read first; the
 * effective ids then come from it by list work alone, with the selected ids ahead of the optional
 * additions. The preview depends on that order, because the front id supplies the date and the
 * service label of its texts. Failures come back as `Checked` errors, and the plan's SQL
 * exceptions are converted before they leave it.
 */
#include "services/email/email_send_plan.h"

#include <algorithm>
#include <unordered_map>

#include "database/row_reads.h"
#include "services/email/email_templates.h"
#include "services/pooled_query.h"
#include "services/sessions/entry.h"

namespace tolvarek_desktop::services::email {

namespace {

// A linear scan over id lists whose order matters: the plan uses it to leave selected sessions out
// of the month's lists, and the effective list to avoid adding an id twice.
bool contains(const std::vector<std::int64_t>& list, std::int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// Fails as a whole when one id finds no session joined to a patient, so a returned plan accounts
// for each id passed in. Patients stand in the order the selection first reaches them.
Checked<EmailSendPlan> analyze_email_send_plan_on(db::Connection& conn, const std::vector<std::int64_t>& session_ids) {
  EmailSendPlan plan;
  plan.selected_total = static_cast<std::uint32_t>(session_ids.size());
  std::unordered_map<std::int64_t, std::size_t> index;
  std::vector<std::string> reference_dates;
  try {
    auto row = conn.prepare(
        "SELECT s.patient_id, TRIM(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')) AS patient_name, "
        "s.date_start, COALESCE(p.email, '') AS email "
        "FROM session s INNER JOIN patient p ON p.id = s.patient_id WHERE s.id = ?1");
    const auto [patient_column, name_column, start_column, email_column] =
        db::column_indexes(row, "patient_id", "patient_name", "date_start", "email");
    for (const auto id : session_ids) {
      // The statement is prepared once and run again for each id, so the previous run is reset
      // before the next id is bound.
      row.reset();
      row.bind(1, id);
      if (!row.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
      const std::int64_t patient_id = row.column_int64(patient_column);
      // The map holds a position in `plan.patients`, not a pointer, because the vector may move
      // its entries as it grows. `try_emplace` leaves a known patient's position untouched.
      auto [it, fresh] = index.try_emplace(patient_id, plan.patients.size());
      if (fresh) {
        EmailSendPlanPatient entry;
        entry.patient_id = patient_id;
        entry.patient_name = row.column_text(name_column);
        // An address made only of white space, no-break spaces included, counts as no address.
        entry.has_email = !trim_space(row.column_text(email_column)).empty();
        plan.patients.push_back(std::move(entry));
        // Grows in step with `plan.patients`, so one index serves both below. The first session
        // met fixes the month searched for this patient: with 2024-03-28 and then 2024-04-02
        // selected, only March is searched. A null start becomes an empty text.
        reference_dates.push_back(row.column_is_null(start_column) ? std::string() : row.column_text(start_column));
      }
      plan.patients[it->second].selected_session_ids.push_back(id);
    }
    // Months are compared as text on the first seven characters, so 2024-03-28 matches whatever
    // starts with "2024-03".
    auto month = conn.prepare(
        "SELECT id, COALESCE(billing_status, 'pending') AS billing_status, COALESCE(email_status, 'pending') AS "
        "email_status FROM session "
        "WHERE patient_id = ?1 AND substr(date_start, 1, 7) = substr(?2, 1, 7) AND status = 'completed' "
        "ORDER BY date_start ASC");
    const auto [id_column, billing_column, email_status_column] =
        db::column_indexes(month, "id", "billing_status", "email_status");
    for (std::size_t i = 0; i < plan.patients.size(); ++i) {
      auto& entry = plan.patients[i];
      month.reset();
      month.bind(1, entry.patient_id).bind(2, reference_dates[i]);
      while (month.step()) {
        const std::int64_t id = month.column_int64(id_column);
        const std::string billing = month.column_text(billing_column);
        const std::string email = month.column_text(email_status_column);
        // With session 5 selected and 6 (invoiced, unsent), 7 (pending) and 8 (paid) in the same
        // month, 5 is skipped here, 6 goes to the unsent list, 7 to the missing list and 8 to
        // neither.
        if (contains(entry.selected_session_ids, id)) continue;
        if (billing == "invoiced") {
          if (email != "sent") entry.prior_unsent_invoice_ids.push_back(id);
        } else if (billing != "paid") {
          entry.prior_missing_invoice_ids.push_back(id);
        }
      }
      plan.prior_missing_invoice_total += static_cast<std::uint32_t>(entry.prior_missing_invoice_ids.size());
      plan.prior_unsent_invoice_total += static_cast<std::uint32_t>(entry.prior_unsent_invoice_ids.size());
    }
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  return plan;
}

Checked<EmailSendPlan> analyze_email_send_plan_for_sessions(const DatabaseSource& db,
                                                            const std::vector<std::int64_t>& session_ids) {
  // Returns before `db` is called, so an empty selection succeeds even when no database can be
  // opened.
  if (session_ids.empty()) return EmailSendPlan{};
  auto open = db();
  if (!open) return open.error();
  return with_connection<EmailSendPlan>("analyze_email_send_plan", open.value(), [&](db::Connection& conn) {
    return analyze_email_send_plan_on(conn, session_ids);
  });
}

std::vector<std::int64_t> compute_effective_session_ids_for_patient(const EmailSendPlan& plan, std::int64_t patient_id,
                                                                    bool include_prior_unsent,
                                                                    bool auto_generate_missing) {
  // A patient absent from the plan gives an empty list, which the preview reports as a validation
  // error.
  const auto it = std::find_if(plan.patients.begin(), plan.patients.end(),
                               [&](const EmailSendPlanPatient& p) { return p.patient_id == patient_id; });
  if (it == plan.patients.end()) return {};
  // The selection comes first and keeps its order; unsent invoices follow, then missing ones.
  // Callers may therefore take the front id as a selected session whenever the patient has one.
  std::vector<std::int64_t> out = it->selected_session_ids;
  if (include_prior_unsent) {
    for (const auto id : it->prior_unsent_invoice_ids) {
      if (!contains(out, id)) out.push_back(id);
    }
  }
  if (auto_generate_missing) {
    for (const auto id : it->prior_missing_invoice_ids) {
      if (!contains(out, id)) out.push_back(id);
    }
  }
  return out;
}

Checked<EmailPatientPreview> preview_email_send_for_patient(const DatabaseSource& db, const EmailEnvironment& env,
                                                            const PreviewRequest& request) {
  // No mode, or another text, means one e-mail per session.
  const bool single = request.send_mode && *request.send_mode == kSingleEmailPerPatient;
  auto plan = analyze_email_send_plan_for_sessions(db, request.session_ids);
  if (!plan) return plan.error();
  const auto effective = compute_effective_session_ids_for_patient(
      plan.value(), request.patient_id, request.include_prior_unsent, request.auto_generate_missing);
  // Also the answer to an empty selection, since its empty plan knows no patient.
  if (effective.empty()) return ServiceError::validation_field("session_ids", "no_session_selected_for_patient");
  auto open = db();
  if (!open) return open.error();
  struct PatientRow {
    std::string first, last, email;
  };
  auto patient = with_connection<PatientRow>(
      "preview_email_send_for_patient", open.value(), [&](db::Connection& conn) -> Checked<PatientRow> {
        auto st = conn.prepare(
            "SELECT COALESCE(p.first_name, '') AS first_name, COALESCE(p.last_name, '') AS last_name, "
            "COALESCE(p.email, '') AS email FROM patient p WHERE p.id = ?1");
        st.bind(1, request.patient_id);
        if (!st.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
        const auto [first, last, email] = db::column_indexes(st, "first_name", "last_name", "email");
        return PatientRow{st.column_text(first), st.column_text(last), st.column_text(email)};
      });
  if (!patient) return patient.error();
  // The front session dates the texts, even when the e-mail would cover several sessions.
  auto first = sessions::get_session(open.value(), effective.front());
  if (!first) return first.error();
  // The service label of the first e-mail's main session, as the send's fallback body names it.
  auto context = resolve_invoice_email_context(open.value(), effective.front());
  if (!context) return context.error();
  auto settings = env.read_settings();
  if (!settings) return ServiceError::internal_op("get_invoice_settings", settings.error());

  const auto n = static_cast<std::uint32_t>(effective.size());
  // `n` counts the sessions and `k` the invoices in the previewed e-mail. Three sessions give k =
  // 3 in one e-mail in single mode, otherwise k = 1 and three e-mails, of which the first is
  // shown. A single session in single mode keeps the singular templates.
  const std::uint32_t k = single ? n : 1;
  const bool multiple = k >= 2;
  EmailPatientPreview out;
  out.patient_id = request.patient_id;
  // The outer trim removes the joining space when one of the two names is blank.
  out.patient_name = trim_space(trim_space(patient.value().first) + " " + trim_space(patient.value().last));
  out.recipient = patient.value().email;
  out.invoice_count = n;
  out.email_count = single ? 1 : n;
  const auto& s = settings.value();
  const auto texts = render_invoice_email_texts(
      {multiple ? s.email_subject_template_multiple : s.email_subject_template_single,
       multiple ? s.email_body_template_multiple : s.email_body_template_single, patient.value().first,
       patient.value().last, out.patient_name, context.value().service_label, first.value().date_start, k},
      env.clock->now());
  out.subject = texts.subject;
  out.body = texts.body;
  out.body_is_html = texts.body_is_html;
  out.session_ids = effective;
  return out;
}

}  // namespace tolvarek_desktop::services::email
