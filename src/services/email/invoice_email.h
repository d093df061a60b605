#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/email/smtp_transport.h"
#include "services/service_error.h"
#include "types/email.h"
#include "types/invoice.h"

// One invoice e-mail: the checks on its session, the texts from the practitioner's templates, the
// PDF attachments, the SMTP exchange, and the session marked paid and e-mailed. No pooled
// connection is held across the SMTP exchange: reads release theirs before sending, and the final
// update takes a fresh one.
namespace tolvarek_desktop::services::email {

// The open vault, asked for when a use case reaches the point where it needs it.
using DatabaseSource = std::function<Checked<db::Database>()>;

struct InvoiceAttachmentSpec {
  std::string file_path;  // as stored: relative to the home folder, or absolute
  std::int64_t session_id = 0;
};

struct InvoiceEmailContext {
  std::string invoice_file_path;
  std::string billing_status;
  std::string patient_email;
  std::string patient_name;
  std::string service_label;
};

using tolvarek_types::SendInvoiceEmailResult;

// What a send needs beside the vault: the home folder, the settings (password in clear form), the
// clock, and the SMTP time limit.
struct EmailEnvironment {
  std::function<std::optional<std::string>()> home_dir;
  std::function<TextResult<tolvarek_types::InvoiceSettings>()> read_settings;
  const domain::Clock* clock = &domain::system_clock();
  std::chrono::milliseconds smtp_timeout{30000};  // the transport allows no more
};

Checked<InvoiceEmailContext> resolve_invoice_email_context(db::Connection& conn, std::int64_t session_id);
Checked<InvoiceEmailContext> resolve_invoice_email_context(const db::Database& db, std::int64_t session_id);

// A stored invoice path made absolute against the home folder; Io under `operation` when the home
// folder is unknown and the path is relative.
Checked<std::string> resolve_invoice_path(const EmailEnvironment& env, const std::string& stored,
                                          const char* operation);

struct InvoiceEmailRequest {
  std::int64_t session_id = 0;
  std::vector<InvoiceAttachmentSpec> attachments;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  // Rows a caller keeps about the delivery (a job's history), written in the same transaction as
  // the session's update once the server has accepted the message, so that both cost one commit.
  // Given the recipient; should it throw, its rows are undone and the update still commits.
  std::function<void(db::Connection&, const std::string& recipient)> record_delivery;
};

// An e-mail read and built, not yet sent: the request, the recipient as the send uses it, the
// transport of the settings and the message's bytes.
struct PreparedInvoiceEmail {
  InvoiceEmailRequest request;
  std::string recipient;
  SmtpMailer mailer;
  std::string from_address;
  std::string to_address;
  std::string wire;
};

// The main session's checks, texts, files and transport, in their order, and the message they
// give. Nothing is written.
Checked<PreparedInvoiceEmail> prepare_invoice_email(const db::Database& db, const EmailEnvironment& env,
                                                    const InvoiceEmailRequest& request);

// The send of a prepared e-mail; then the session becomes paid and sent, and the answer comes once
// that is committed. `while_committing`, when given, runs once the server has accepted the message
// and the connection has closed, while the update commits (never when the send failed).
Checked<SendInvoiceEmailResult> deliver_invoice_email(const db::Database& db, const EmailEnvironment& env,
                                                      const PreparedInvoiceEmail& mail,
                                                      const std::function<void()>& while_committing = {});

// Both of the above. A failure before the send writes nothing.
Checked<SendInvoiceEmailResult> send_invoice_email_with_attachments(const db::Database& db, const EmailEnvironment& env,
                                                                    const InvoiceEmailRequest& request);

// The immediate send of one session's own invoice.
Checked<SendInvoiceEmailResult> send_invoice_email_for_session(const db::Database& db, const EmailEnvironment& env,
                                                               std::int64_t session_id,
                                                               const std::optional<std::string>& to,
                                                               const std::optional<std::string>& subject,
                                                               const std::optional<std::string>& body);

}  // namespace tolvarek_desktop::services::email
