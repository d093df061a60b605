/*
 * Turns one invoiced session into an e-mail with its PDF files, sends it over SMTP and records the
 * outcome on the session row. The rows are read on the pool while the settings load, then the
 * checks, texts and files become a finished message without a write to the database. Delivery
 * commits a mark on the sessions concerned, runs the exchange, and starts the final update from
 * the callback that reports the server's acceptance. That mark, the `email_attempt_started_at`
 * column, must be committed before the send and cleared only when the outcome is known.
 */
#include "services/email/invoice_email.h"

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "logging/log.h"
#include "services/email/email_templates.h"
#include "services/email/mime_message.h"
#include "services/email/smtp_transport.h"
#include "services/pooled_query.h"
#include "services/sessions/entry.h"

namespace tolvarek_desktop::services::email {

namespace {

constexpr const char* kTarget = "invoice_email";

// First and last name stay apart because the templates take them as separate values;
// `display_name` joins them for the fallback body.
struct PatientNames {
  std::string first;
  std::string last;
};

// NULL names become empty text, so a patient without names is no error, while a missing patient
// row gives the no-rows error.
Checked<PatientNames> read_patient_names(db::Connection& conn, std::int64_t patient_id) {
  try {
    auto st = conn.prepare_kept(
        "SELECT COALESCE(first_name, '') AS first_name, COALESCE(last_name, '') AS last_name FROM patient "
        "WHERE id = ?1");
    st.bind(1, patient_id);
    if (!st.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
    const auto [first, last] = db::column_indexes(st, "first_name", "last_name");
    return PatientNames{st.column_text(first), st.column_text(last)};
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
}

// Everything a send reads from the vault, on one pooled connection (each lease is a hop to the
// blocking pool). A failure of the names is kept for the point where the send needs them, so
// the checks in between answer first as they always have.
struct SendRows {
  std::int64_t patient_id = 0;
  std::string date_start;
  InvoiceEmailContext context;
  Checked<PatientNames> names = PatientNames{};
};

// `context_first` for the immediate send, which has always looked up the invoice first. Started
// on the pool, so that the settings are read meanwhile.
PendingQuery<SendRows> start_send_rows(const db::Database& db, std::int64_t session_id, bool context_first) {
  // The lambda copies the session id and the flag, because it runs on the pool and may still be
  // running once this function has returned.
  return start_with_connection<SendRows>("get_session", db, [=](db::Connection& conn) -> Checked<SendRows> {
    std::optional<Checked<InvoiceEmailContext>> context;
    // The order decides which error an unknown session gives: the no-rows error of the context
    // when it is read first, the "session" not-found error of the detail otherwise.
    if (context_first) {
      context = resolve_invoice_email_context(conn, session_id);
      if (!*context) return context->error();
    }
    auto detail = sessions::select_session_detail(conn, session_id);
    if (!detail) return ServiceError::not_found_resource("session", session_id);
    // Filled above when `context_first` is set, so the context query runs once on either path.
    if (!context) context = resolve_invoice_email_context(conn, session_id);
    if (!*context) return context->error();
    SendRows rows;
    rows.patient_id = detail->patient_id;
    rows.date_start = std::move(detail->date_start);
    rows.context = std::move(context->value());
    // Stored without a check: `prepare_with_rows` looks at this result after the SMTP settings,
    // and returns its error there.
    rows.names = read_patient_names(conn, rows.patient_id);
    return rows;
  });
}

// The name the fallback body greets, written as the preview writes it.
std::string display_name(const PatientNames& names) {
  // The outer trim removes the joining space when one part is blank: "" and "Ana" give " Ana",
  // then "Ana". Two blank names give an empty string.
  return trim_space(trim_space(names.first) + " " + trim_space(names.last));
}

// The top bits of each lead byte give the length of its sequence, and the bytes after it must have
// the form 10xxxxxx. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 & C0 is 80, so it passes.
// Empty text is valid.
bool valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // Catches a stray continuation byte (length 0) and a sequence cut off by the end of the text,
    // and so keeps the loop below from reading past it.
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The attachment's name: the file's own, or "invoice.pdf" when it has none usable.
std::string file_name_of(const std::string& path) {
  // A path ending in a separator, such as "invoices/", has an empty file name and takes the
  // fallback.
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() || !valid_utf8(name) ? std::string("invoice.pdf") : name;
}

}  // namespace

// NULL columns come back as empty text, and a NULL billing status as "pending", which
// `prepare_with_rows` refuses. The tariff is a left join, so a session without one still gives a
// row, with an empty service label. An invoice label of spaces counts as absent and gives way to
// the tariff's own label.
Checked<InvoiceEmailContext> resolve_invoice_email_context(db::Connection& conn, std::int64_t session_id) {
  try {
    auto st = conn.prepare_kept(
        "SELECT\n"
        "COALESCE(s.invoice_file_path, '') AS invoice_file_path,\n"
        "COALESCE(s.billing_status, 'pending') AS billing_status,\n"
        "COALESCE(p.email, '') AS patient_email,\n"
        "TRIM(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')) AS patient_name,\n"
        "COALESCE(NULLIF(TRIM(t.invoice_label), ''), t.label, '') AS service_label\n"
        "FROM session s\n"
        "INNER JOIN patient p ON p.id = s.patient_id\n"
        "LEFT JOIN tariff t ON t.id = s.tariff_id\n"
        "WHERE s.id = ?1");
    st.bind(1, session_id);
    if (!st.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
    const auto [file, billing, email, name, service] =
        db::column_indexes(st, "invoice_file_path", "billing_status", "patient_email", "patient_name", "service_label");
    return InvoiceEmailContext{st.column_text(file), st.column_text(billing), st.column_text(email),
                               st.column_text(name), st.column_text(service)};
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
}

Checked<InvoiceEmailContext> resolve_invoice_email_context(const db::Database& db, std::int64_t session_id) {
  return with_connection<InvoiceEmailContext>("resolve_invoice_email_context", db, [session_id](db::Connection& conn) {
    return resolve_invoice_email_context(conn, session_id);
  });
}

// The path is only joined, not looked up on disk; the callers test that the file exists. With the
// home folder "/home/u", "invoices/a.pdf" becomes "/home/u/invoices/a.pdf". An unset `home_dir`
// function counts as an unknown home folder.
Checked<std::string> resolve_invoice_path(const EmailEnvironment& env, const std::string& stored,
                                          const char* operation) {
  const std::filesystem::path path(stored);
  if (path.is_absolute()) return stored;
  const auto home = env.home_dir ? env.home_dir() : std::nullopt;
  if (!home) return ServiceError::io_op(operation, "the home directory cannot be determined");
  return (std::filesystem::path(*home) / path).string();
}

namespace {

// The settings are read while the rows are (the checks on the rows still answer first).
struct SendInputs {
  // Each part keeps its own error, so a failed settings read does not hide an error of the rows.
  Checked<SendRows> rows;
  TextResult<tolvarek_types::InvoiceSettings> settings;
};

// The rows are started before the settings are read and waited for after; calling `get` earlier
// would make the two reads run one after the other.
SendInputs read_send_inputs(const db::Database& db, const EmailEnvironment& env, std::int64_t session_id,
                            bool context_first) {
  auto rows = start_send_rows(db, session_id, context_first);
  auto settings = env.read_settings();
  return {rows.get(), std::move(settings)};
}

// The order of the checks is the order in which errors reach the caller, so moving one changes
// which message is shown when several things are wrong.
Checked<PreparedInvoiceEmail> prepare_with_rows(const EmailEnvironment& env, const InvoiceEmailRequest& request,
                                                const SendInputs& inputs) {
  const Checked<SendRows>& rows = inputs.rows;
  if (!rows) return rows.error();
  const InvoiceEmailContext& ctx = rows.value().context;
  // "paid" is accepted because a delivery sets that status: refusing it would block sending the
  // same invoice again.
  if (ctx.billing_status != "invoiced" && ctx.billing_status != "paid")
    return ServiceError::validation_field("billing_status", "session must be invoiced before sending by email");
  if (trim_space(ctx.invoice_file_path).empty())
    return ServiceError::validation_field("invoice_file_path", "missing for this session");
  // A `to` in the request wins even when blank: it then gives the missing-address error instead of
  // falling back to the patient's address.
  const std::string recipient = trim_space(request.to ? *request.to : ctx.patient_email);
  if (recipient.empty()) return ServiceError::validation_field("email", "patient email is missing for this session");
  // The session's own invoice must exist even when the request attaches other files.
  auto own_file = resolve_invoice_path(env, ctx.invoice_file_path, "resolve_invoice_path");
  if (!own_file) return own_file.error();
  // With an error code, `exists` does not throw; a lookup that fails counts as a missing file.
  std::error_code ec;
  if (!std::filesystem::exists(own_file.value(), ec))
    return ServiceError::validation_field("invoice_file_path", "invoice file does not exist on disk");

  const auto& settings_read = inputs.settings;
  if (!settings_read) return ServiceError::internal_op("get_invoice_settings", settings_read.error());
  const tolvarek_types::InvoiceSettings& settings = settings_read.value();
  if (auto configured = check_smtp_configured(settings); !configured) return configured.error();

  const auto& names = rows.value().names;
  if (!names) return names.error();

  // One reading of the clock serves both the texts and the message, so the two agree on the time.
  const auto now = env.clock->now();
  // Counts attachments, not sessions: none or one takes the single templates, two or more the
  // multiple ones.
  const bool multiple = request.attachments.size() >= 2;
  // The inputs are string views, and the text from `display_name` is a temporary that lives until
  // the end of this statement. That is enough, as the result owns its strings; keeping the inputs
  // in a variable would leave a dangling view.
  const auto texts = render_invoice_email_texts(
      {multiple ? settings.email_subject_template_multiple : settings.email_subject_template_single,
       multiple ? settings.email_body_template_multiple : settings.email_body_template_single, names.value().first,
       names.value().last, display_name(names.value()), ctx.service_label, rows.value().date_start,
       static_cast<std::uint32_t>(request.attachments.size())},
      now);

  // Built before the attachments are read, so settings the transport refuses fail without loading
  // files.
  auto mailer = build_smtp_mailer(settings);
  if (!mailer) return mailer.error();

  EmailMessage message;
  // The template's HTML flag goes with the rendered text only; a body from the request is passed
  // without it.
  message.body =
      request.body ? build_email_body_part(*request.body) : build_email_body_part(texts.body, texts.body_is_html);
  for (const auto& spec : request.attachments) {
    auto path = resolve_invoice_path(env, spec.file_path, "resolve_attachment_path");
    if (!path) return path.error();
    if (!std::filesystem::exists(path.value(), ec))
      return ServiceError::validation_field("invoice_file_path", "invoice file does not exist on disk");
    // Tested before opening, since on some platforms a directory opens as a stream and fails only
    // when read.
    if (std::filesystem::is_directory(path.value(), ec))
      return ServiceError::io_op("read_invoice_attachment", "Is a directory");
    std::ifstream in(path.value(), std::ios::binary);
    if (!in) return ServiceError::io_op("read_invoice_attachment", "cannot open the file");
    // The whole file is held in memory, so the message no longer depends on the disk once it is
    // built.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return ServiceError::io_op("read_invoice_attachment", "cannot read the file");
    message.attachments.push_back({file_name_of(path.value()), bytes.str()});
  }
  auto from = parse_mailbox(settings.smtp_from_email);
  if (!from) return ServiceError::validation("invalid from email: " + from.error());
  auto to = parse_mailbox(recipient);
  if (!to) return ServiceError::validation("invalid recipient email: " + to.error());
  message.from = from.value();
  message.to = to.value();
  message.subject = request.subject ? *request.subject : texts.subject;
  // `recipient` is the trimmed text later stored on the session, while `to_address` is the address
  // parsed from it and handed to the transport.
  return PreparedInvoiceEmail{request,
                              recipient,
                              std::move(mailer.value()),
                              message.from.address,
                              message.to.address,
                              render_message(message, now)};
}

}  // namespace

Checked<SendInvoiceEmailResult> deliver_invoice_email(const db::Database& db, const EmailEnvironment& env,
                                                      const PreparedInvoiceEmail& mail,
                                                      const std::function<void()>& while_committing) {
  const InvoiceEmailRequest& request = mail.request;
  const std::int64_t session_id = request.session_id;
  const std::string& recipient = mail.recipient;
  // The session's update is started once the server has accepted the message, and commits while
  // the connection closes.
  std::string sent_at;
  std::optional<PendingQuery<void>> update;
  // Marked before the message leaves, and the mark taken away with the outcome: a mark still
  // there later says the application stopped during a send the server may have accepted.
  std::vector<std::int64_t> marked{session_id};
  for (const auto& attachment : request.attachments) {
    if (std::find(marked.begin(), marked.end(), attachment.session_id) == marked.end() && attachment.session_id > 0) {
      marked.push_back(attachment.session_id);
    }
  }
  const std::string attempt_at = rfc3339_utc(env.clock->now());
  // Writes the time, or NULL when none is given, for each marked session. It does not commit, so
  // the caller must hold a transaction that covers it.
  auto set_mark = [&](db::Connection& conn, const std::optional<std::string>& at) {
    auto st = conn.prepare_kept("UPDATE session SET email_attempt_started_at = ?1 WHERE id = ?2");
    for (const auto id : marked) {
      st.reset();
      if (at) st.bind(1, *at);
      else st.bind_null(1);
      st.bind(2, id);
      st.step();
    }
  };
  // Committed in a transaction of its own before the exchange; if that fails, nothing is sent.
  auto mark = with_connection<void>("send_invoice_email", db, [&](db::Connection& conn) -> Checked<void> {
    db::Transaction tx(conn);
    set_mark(conn, attempt_at);
    tx.commit();
    return {};
  });
  if (!mark) return mark.error();
  const SmtpOutcome sent = mail.mailer.send(mail.from_address, mail.to_address, mail.wire, env.smtp_timeout, [&] {
    // Set before the update is started, because the update reads it from another thread.
    sent_at = rfc3339_utc(env.clock->now());
    // Only the main session becomes paid and sent; the other marked sessions merely lose their
    // mark. Both changes share one transaction, so the status cannot be committed with the mark
    // still there.
    update.emplace(start_with_connection<void>("send_invoice_email", db, [&](db::Connection& conn) -> Checked<void> {
      auto st = conn.prepare_kept(
          "UPDATE session\n"
          "SET billing_status = 'paid',\n"
          "email_status = 'sent',\n"
          "email_sent_at = ?1,\n"
          "email_message_id = ?2,\n"
          "email_recipient = ?3\n"
          "WHERE id = ?4");
      st.bind(1, sent_at).bind_null(2).bind(3, recipient).bind(4, session_id);
      db::Transaction tx(conn);
      st.step();
      set_mark(conn, std::nullopt);
      if (!request.record_delivery) {
        tx.commit();
        return {};
      }
      // The savepoint confines a failing recorder to its own rows, leaving the session's update
      // above it intact.
      conn.exec("SAVEPOINT record_delivery;");
      try {
        request.record_delivery(conn, recipient);
        conn.exec("RELEASE record_delivery;");
      } catch (const std::exception&) {
        // Rolling back to a savepoint leaves it open, so it still has to be released before the
        // commit.
        conn.exec("ROLLBACK TO record_delivery;");
        conn.exec("RELEASE record_delivery;");
      }
      tx.commit();
      return {};
    }));
  });
  if (!sent.ok) {
    // Returns before the clearing below, so the mark stays on the sessions.
    if (sent.maybe_delivered) {
      TLOG_WARN(kTarget, "invoice email unconfirmed", {"session_id", session_id});
      return ServiceError::internal_op(
          "send_email_smtp", "uncertain delivery: the mail server did not confirm the message (" + sent.error + ")");
    }
    (void)with_connection<void>("send_invoice_email", db, [&](db::Connection& conn) -> Checked<void> {
      // The result of this clearing is dropped: the caller gets the SMTP error either way, and if
      // the clearing fails the mark stays.
      db::Transaction tx(conn);
      set_mark(conn, std::nullopt);
      tx.commit();
      return {};
    });
    return ServiceError::internal_op("send_email_smtp", sent.error);
  }
  // Runs on this thread before the wait below, so a slow callback delays the answer but not the
  // commit.
  if (while_committing) while_committing();
  // The update uses `sent_at`, `marked` and `set_mark` by reference, so this wait must come before
  // they go out of scope. It also relies on the mailer having run the callback on a successful
  // send, since that is where `update` is filled. An error here comes after the server has taken
  // the message.
  auto updated = update->get();
  if (!updated) return updated.error();
  TLOG_INFO(kTarget, "invoice email sent", {"session_id", session_id});
  SendInvoiceEmailResult result;
  result.sent_at = sent_at;
  result.recipient = recipient;
  return result;
}

Checked<PreparedInvoiceEmail> prepare_invoice_email(const db::Database& db, const EmailEnvironment& env,
                                                    const InvoiceEmailRequest& request) {
  // With `context_first` false, an unknown session is reported as not found.
  return prepare_with_rows(env, request, read_send_inputs(db, env, request.session_id, false));
}

Checked<SendInvoiceEmailResult> send_invoice_email_with_attachments(const db::Database& db, const EmailEnvironment& env,
                                                                    const InvoiceEmailRequest& request) {
  auto prepared = prepare_invoice_email(db, env, request);
  if (!prepared) return prepared.error();
  return deliver_invoice_email(db, env, prepared.value());
}

Checked<SendInvoiceEmailResult> send_invoice_email_for_session(const db::Database& db, const EmailEnvironment& env,
                                                               std::int64_t session_id,
                                                               const std::optional<std::string>& to,
                                                               const std::optional<std::string>& subject,
                                                               const std::optional<std::string>& body) {
  auto inputs = read_send_inputs(db, env, session_id, true);
  // Checked here because the attachment below takes its path from the rows.
  if (!inputs.rows) return inputs.rows.error();
  // One attachment, so the single templates apply. No `record_delivery` is given, so the update
  // commits without the savepoint step. A blank stored path is refused by `prepare_with_rows`.
  InvoiceEmailRequest request{
      session_id, {{inputs.rows.value().context.invoice_file_path, session_id}}, to, subject, body};
  // Reuses the rows and settings already read, where `prepare_invoice_email` would read them a
  // second time.
  auto prepared = prepare_with_rows(env, request, inputs);
  if (!prepared) return prepared.error();
  return deliver_invoice_email(db, env, prepared.value());
}

}  // namespace tolvarek_desktop::services::email
