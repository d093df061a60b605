#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/email/invoice_email.h"
#include "services/service_error.h"

// The send plan of a selection (its sessions by patient, with each patient's other completed
// sessions of the month that are invoiced but unsent, or not invoiced yet) and the preview of
// one patient's e-mail, with the same texts a send would carry. Nothing here writes.
namespace tolvarek_desktop::services::email {

struct EmailSendPlanPatient {
  std::int64_t patient_id = 0;
  std::string patient_name;
  // False when the patient has no address: nothing can be sent to them, and the page says so
  // before the send.
  bool has_email = false;
  std::vector<std::int64_t> selected_session_ids;
  std::vector<std::int64_t> prior_missing_invoice_ids;
  std::vector<std::int64_t> prior_unsent_invoice_ids;
  nlohmann::ordered_json to_json() const;
};

struct EmailSendPlan {
  std::vector<EmailSendPlanPatient> patients;  // in order of first appearance in the selection
  std::uint32_t selected_total = 0;
  std::uint32_t prior_missing_invoice_total = 0;
  std::uint32_t prior_unsent_invoice_total = 0;
  nlohmann::ordered_json to_json() const;
};

struct EmailPatientPreview {
  std::int64_t patient_id = 0;
  std::string patient_name;
  std::string recipient;
  std::uint32_t invoice_count = 0;
  std::uint32_t email_count = 0;
  std::string subject;
  std::string body;
  bool body_is_html = false;  // decided by the template, as the send decides it
  std::vector<std::int64_t> session_ids;
  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* kSingleEmailPerPatient = "single_email_per_patient";

// `db` is asked for only when the selection is not empty (an empty plan needs no vault).

Checked<EmailSendPlan> analyze_email_send_plan_for_sessions(const DatabaseSource& db,
                                                            const std::vector<std::int64_t>& session_ids);
// The plan on one open connection.
Checked<EmailSendPlan> analyze_email_send_plan_on(db::Connection& conn, const std::vector<std::int64_t>& session_ids);

std::vector<std::int64_t> compute_effective_session_ids_for_patient(const EmailSendPlan& plan, std::int64_t patient_id,
                                                                    bool include_prior_unsent,
                                                                    bool auto_generate_missing);

struct PreviewRequest {
  std::int64_t patient_id = 0;
  std::vector<std::int64_t> session_ids;
  bool include_prior_unsent = false;
  bool auto_generate_missing = false;
  std::optional<std::string> send_mode;
};
Checked<EmailPatientPreview> preview_email_send_for_patient(const DatabaseSource& db, const EmailEnvironment& env,
                                                            const PreviewRequest& request);

}  // namespace tolvarek_desktop::services::email
