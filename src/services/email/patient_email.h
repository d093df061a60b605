#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "database/database.h"
#include "services/email/invoice_email.h"
#include "services/service_error.h"

// The free-form e-mail to a patient's stored address: no attachment, nothing recorded.
namespace tolvarek_desktop::services::email {

// Subject, body and recipient each non-blank, in this order.
Checked<void> validate_send_request(const std::string& subject, const std::string& body, const std::string& recipient);

inline constexpr std::chrono::milliseconds kPatientEmailTimeout{30000};

// Logged under "patient_email" with a request id of its own; `limit` bounds the whole exchange.
Checked<void> send_patient_email(const DatabaseSource& vault, const EmailEnvironment& env, std::int64_t patient_id,
                                 const std::string& subject, const std::string& body,
                                 std::chrono::milliseconds limit = kPatientEmailTimeout);

}  // namespace tolvarek_desktop::services::email
