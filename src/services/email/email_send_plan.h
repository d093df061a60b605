#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/email/invoice_email.h"
#include "services/service_error.h"
#include "types/email.h"

// The send plan of a selection (its sessions by patient, with each patient's other completed
// sessions of the month that are invoiced but unsent, or not invoiced yet) and the preview of
// one patient's e-mail, with the same texts a send would carry. Nothing here writes.
namespace tolvarek_desktop::services::email {

using tolvarek_types::EmailPatientPreview;
using tolvarek_types::EmailSendPlan;
using tolvarek_types::EmailSendPlanPatient;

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
