/*
 * Gives the JSON shape of each stage of sending invoices by e-mail, pairing every struct with a
 * table of keys and member pointers. A plan nests its patients and a job nests its delivery
 * events, so those inner types are declared first. Patient, session and invoice ids are 64-bit
 * integers, while a job id is text. Numbers and flags have initializers, so a default-constructed
 * record holds no indeterminate value, and the initial status strings differ between records in a
 * way that matters to the code filling them.
 */
#pragma once

// The invoice e-mail records: a selection's send plan, one patient's preview, the jobs the page
// polls, and the replies of a direct send and of the server test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The three id lists share one type, so the compiler will not notice if two of them are swapped;
// only the member names and keys tell them apart.
struct EmailSendPlanPatient {
  std::int64_t patient_id = 0;
  std::string patient_name;
  // False when the patient has no address: nothing can be sent to them, and the page says so
  // before the send.
  bool has_email = false;
  std::vector<std::int64_t> selected_session_ids;
  std::vector<std::int64_t> prior_missing_invoice_ids;
  std::vector<std::int64_t> prior_unsent_invoice_ids;
};
template <>
struct Record<EmailSendPlanPatient> {
  static constexpr std::string_view name = "EmailSendPlanPatient";
  static constexpr auto fields =
      std::tuple{json::field("patient_id", &EmailSendPlanPatient::patient_id),
                 json::field("patient_name", &EmailSendPlanPatient::patient_name),
                 json::field("has_email", &EmailSendPlanPatient::has_email),
                 json::field("selected_session_ids", &EmailSendPlanPatient::selected_session_ids),
                 json::field("prior_missing_invoice_ids", &EmailSendPlanPatient::prior_missing_invoice_ids),
                 json::field("prior_unsent_invoice_ids", &EmailSendPlanPatient::prior_unsent_invoice_ids)};
};

// The three totals are stored numbers. Nothing here derives them from the patients' lists, so code
// that changes the lists has to set the totals as well.
struct EmailSendPlan {
  // A selection whose sessions belong to patients 7, 3 and 7 gives patient 7 first, then patient
  // 3.
  std::vector<EmailSendPlanPatient> patients;  // in order of first appearance in the selection
  std::uint32_t selected_total = 0;
  std::uint32_t prior_missing_invoice_total = 0;
  std::uint32_t prior_unsent_invoice_total = 0;
};
template <>
struct Record<EmailSendPlan> {
  static constexpr std::string_view name = "EmailSendPlan";
  static constexpr auto fields = std::tuple{
      json::field("patients", &EmailSendPlan::patients), json::field("selected_total", &EmailSendPlan::selected_total),
      json::field("prior_missing_invoice_total", &EmailSendPlan::prior_missing_invoice_total),
      json::field("prior_unsent_invoice_total", &EmailSendPlan::prior_unsent_invoice_total)};
};

struct EmailPatientPreview {
  std::int64_t patient_id = 0;
  std::string patient_name;
  // A plain string, so it has no separate state for a missing address, whereas the delivery event
  // and the job status use an optional.
  std::string recipient;
  // Kept apart from email_count because one message can cover several sessions: three invoices in
  // a single message would read 3 and 1.
  std::uint32_t invoice_count = 0;
  std::uint32_t email_count = 0;
  std::string subject;
  std::string body;
  // Travels with the body so that the page knows whether to show it as markup or as plain text
  // without inspecting it.
  bool body_is_html = false;  // decided by the template, as the send decides it
  std::vector<std::int64_t> session_ids;
};
template <>
struct Record<EmailPatientPreview> {
  static constexpr std::string_view name = "EmailPatientPreview";
  static constexpr auto fields = std::tuple{json::field("patient_id", &EmailPatientPreview::patient_id),
                                            json::field("patient_name", &EmailPatientPreview::patient_name),
                                            json::field("recipient", &EmailPatientPreview::recipient),
                                            json::field("invoice_count", &EmailPatientPreview::invoice_count),
                                            json::field("email_count", &EmailPatientPreview::email_count),
                                            json::field("subject", &EmailPatientPreview::subject),
                                            json::field("body", &EmailPatientPreview::body),
                                            json::field("body_is_html", &EmailPatientPreview::body_is_html),
                                            json::field("session_ids", &EmailPatientPreview::session_ids)};
};

// One e-mail a job attempted.
struct EmailSendDeliveryEvent {
  // One event stands for one message, so its status applies to every session listed: a failed
  // message for sessions 11 and 12 is one event holding both ids.
  std::vector<std::int64_t> session_ids;
  std::string status;  // "completed" or "failed"
  std::optional<std::string> recipient;
  // Nothing in the type ties this to the status, so decide on the status and treat the text as an
  // explanation.
  std::optional<std::string> error;
  std::string sent_at;
};
template <>
struct Record<EmailSendDeliveryEvent> {
  static constexpr std::string_view name = "EmailSendDeliveryEvent";
  static constexpr auto fields = std::tuple{json::field("session_ids", &EmailSendDeliveryEvent::session_ids),
                                            json::field("status", &EmailSendDeliveryEvent::status),
                                            json::field("recipient", &EmailSendDeliveryEvent::recipient),
                                            json::field("error", &EmailSendDeliveryEvent::error),
                                            json::field("sent_at", &EmailSendDeliveryEvent::sent_at)};
};

// The answer to one poll. The job-level error and recipient stand beside those of the individual
// deliveries and do not replace them.
struct EmailSendJobStatus {
  std::string job_id;
  // A new job counts as running from construction. The code that ends it must set another status,
  // or a page that polls would go on seeing it as running.
  std::string status = "running";
  std::uint32_t sent = 0;
  // Zero until filled in, so a progress ratio of sent to total has to handle a total of 0.
  std::uint32_t total = 0;
  std::optional<std::string> error;
  std::optional<std::string> recipient;
  std::vector<EmailSendDeliveryEvent> deliveries;
};
template <>
struct Record<EmailSendJobStatus> {
  static constexpr std::string_view name = "EmailSendJobStatus";
  static constexpr auto fields = std::tuple{json::field("job_id", &EmailSendJobStatus::job_id),
                                            json::field("status", &EmailSendJobStatus::status),
                                            json::field("sent", &EmailSendJobStatus::sent),
                                            json::field("total", &EmailSendJobStatus::total),
                                            json::field("error", &EmailSendJobStatus::error),
                                            json::field("recipient", &EmailSendJobStatus::recipient),
                                            json::field("deliveries", &EmailSendJobStatus::deliveries)};
};

// Jobs of the registry by status.
struct EmailSendSummary {
  // Stored, not summed from the other three. With one job running, three completed and one failed,
  // the record reads 5, 1, 3, 1.
  std::uint32_t total = 0;
  std::uint32_t running = 0;
  std::uint32_t completed = 0;
  std::uint32_t failed = 0;
};
template <>
struct Record<EmailSendSummary> {
  static constexpr std::string_view name = "EmailSendSummary";
  static constexpr auto fields = std::tuple{
      json::field("total", &EmailSendSummary::total), json::field("running", &EmailSendSummary::running),
      json::field("completed", &EmailSendSummary::completed), json::field("failed", &EmailSendSummary::failed)};
};

// A direct send's reply: the transport reports no warnings and no message id.
struct SendInvoiceEmailResult {
  // Starts as the success value, unlike a job's "running", so build this record only once the send
  // has succeeded.
  std::string status = "sent";
  std::vector<std::string> warnings;
  // Left empty, as is the warnings list, yet both keep their entries in the field table and so
  // remain part of the record's shape.
  std::optional<std::string> message_id;
  std::string sent_at;
  std::string recipient;
};
template <>
struct Record<SendInvoiceEmailResult> {
  static constexpr std::string_view name = "SendInvoiceEmailResult";
  static constexpr auto fields = std::tuple{json::field("status", &SendInvoiceEmailResult::status),
                                            json::field("warnings", &SendInvoiceEmailResult::warnings),
                                            json::field("message_id", &SendInvoiceEmailResult::message_id),
                                            json::field("sent_at", &SendInvoiceEmailResult::sent_at),
                                            json::field("recipient", &SendInvoiceEmailResult::recipient)};
};

struct SmtpTestConnectionResult {
  // Has no initial word, unlike the status of the two records above, so it is an empty string
  // until the test sets it.
  std::string status;
  std::optional<std::string> detail;
};
template <>
struct Record<SmtpTestConnectionResult> {
  static constexpr std::string_view name = "SmtpTestConnectionResult";
  static constexpr auto fields = std::tuple{json::field("status", &SmtpTestConnectionResult::status),
                                            json::field("detail", &SmtpTestConnectionResult::detail)};
};

}  // namespace tolvarek_types

// These eight names are the ones listed in email.cpp; a record added to one list belongs in the
// other too.
TOLVAREK_EXTERN_RECORD(tolvarek_types::EmailSendPlanPatient);
TOLVAREK_EXTERN_RECORD(tolvarek_types::EmailSendPlan);
TOLVAREK_EXTERN_RECORD(tolvarek_types::EmailPatientPreview);
TOLVAREK_EXTERN_RECORD(tolvarek_types::EmailSendDeliveryEvent);
TOLVAREK_EXTERN_RECORD(tolvarek_types::EmailSendJobStatus);
TOLVAREK_EXTERN_RECORD(tolvarek_types::EmailSendSummary);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SendInvoiceEmailResult);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SmtpTestConnectionResult);
