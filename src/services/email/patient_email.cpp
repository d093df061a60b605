/*
 * Sends one free-form e-mail to the address stored for a patient. The address is read from the
 * database first, then checked together with subject and body; next the SMTP settings are loaded
 * and checked, and both mailboxes parsed. Only then is the message rendered and handed to the
 * mailer, so an error in an earlier step returns before any SMTP exchange.
 */
#include "services/email/patient_email.h"

#include "crypto/uuid.h"
#include "logging/log.h"
#include "services/email/email_templates.h"
#include "services/email/mime_message.h"
#include "services/email/smtp_transport.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::email {

namespace {
constexpr const char* kTarget = "patient_email";
}

// Trimming serves the test only: the caller's strings go on unchanged. The first blank field
// decides the error, so a blank subject hides a blank body.
Checked<void> validate_send_request(const std::string& subject, const std::string& body, const std::string& recipient) {
  if (trim_space(subject).empty()) return ServiceError::validation_field("subject", "subject is empty");
  if (trim_space(body).empty()) return ServiceError::validation_field("body", "body is empty");
  if (trim_space(recipient).empty()) return ServiceError::validation_field("email", "patient email is missing");
  return {};
}

Checked<void> send_patient_email(const DatabaseSource& vault, const EmailEnvironment& env, std::int64_t patient_id,
                                 const std::string& subject, const std::string& body, std::chrono::milliseconds limit) {
  const std::string request_id = crypto::random_uuid_v4();
  TLOG_INFO(kTarget, "send_patient_email started", {"request_id", request_id}, {"patient_id", patient_id});
  auto open = vault();
  if (!open) return open.error();
  auto email = with_connection<std::string>(
      "send_patient_email", open.value(), [patient_id](db::Connection& conn) -> Checked<std::string> {
        // A NULL address becomes "", so an existing patient without one fails validation as
        // "patient email is missing" instead of as not found.
        auto st = conn.prepare("SELECT COALESCE(email, '') FROM patient WHERE id = ?1 AND deleted_at IS NULL");
        st.bind(1, patient_id);
        if (!st.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
        return st.column_text(0);
      });
  if (!email) return ServiceError::not_found_resource("patient", patient_id);
  const std::string& recipient = email.value();
  if (auto valid = validate_send_request(subject, body, recipient); !valid) return valid.error();
  auto settings = env.read_settings();
  if (!settings) return ServiceError::internal_op("get_invoice_settings", settings.error());
  if (auto configured = check_smtp_configured(settings.value()); !configured) return configured.error();
  auto mailer = build_smtp_mailer(settings.value());
  if (!mailer) return mailer.error();
  auto from = parse_mailbox(settings.value().smtp_from_email);
  if (!from) return ServiceError::validation("invalid from email: " + from.error());
  auto to = parse_mailbox(recipient);
  if (!to) return ServiceError::validation("invalid recipient email: " + to.error());
  EmailMessage message;
  message.from = from.value();
  message.to = to.value();
  // May hold line breaks: rendering turns each CR and LF into a space, so the subject cannot start
  // another header.
  message.subject = subject;
  message.body = build_email_body_part(body);
  // With no attachments either, render_message skips the multipart/mixed container and makes only
  // boundary 1.
  message.mixed = false;
  const std::string wire = render_message(message, env.clock->now());
  // The envelope takes the bare parsed addresses; display names appear only in the rendered
  // headers.
  const SmtpOutcome sent = mailer.value().send(message.from.address, message.to.address, wire, limit);
  // Tested before the general failure, which would otherwise report a timeout under
  // "send_patient_email_smtp" with libcurl's text.
  if (!sent.ok && sent.timed_out) {
    TLOG_ERROR(kTarget, "send_patient_email timed out", {"request_id", request_id});
    return ServiceError::internal_op("send_patient_email", "smtp send timed out");
  }
  if (!sent.ok) {
    TLOG_ERROR(kTarget, "send_patient_email failed", {"request_id", request_id}, {"error", sent.error});
    return ServiceError::internal_op("send_patient_email_smtp", sent.error);
  }
  TLOG_INFO(kTarget, "send_patient_email succeeded", {"request_id", request_id});
  return {};
}

}  // namespace tolvarek_desktop::services::email
