#pragma once

// The entry of invoice and patient e-mail: templates, MIME, SMTP, send jobs.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `send_invoice_email_for_session`, `prepare_invoice_email` and `deliver_invoice_email`,
// `enqueue_send_invoice_email` (the `EmailJobRegistry`), `analyze_email_send_plan_for_sessions`,
// `preview_email_send_for_patient`, `send_patient_email`, `build_smtp_mailer` and `check_smtp_configured`.
//
// - `src/services/email/`: `email_templates` (placeholders, month names, `html_to_text`, the one fallback subject and
//   body of sends and previews; the template, never the rendered text, decides whether a body is HTML, and values put
//   into HTML are escaped), `mime_message` (mailboxes, RFC 2047 headers with CR/LF made spaces, folded within 76/78
//   characters, the MIME tree), `smtp_transport` (`SmtpMailer` over libcurl: STARTTLS required, implicit TLS or none
//   to loopback only; PLAIN/LOGIN only, a server offering neither is refused; every exchange, and each reply of the
//   server, within the limit and never more than 30 s; a 4xx reply is a temporary refusal), `invoice_email` (context,
//   checks, send, session marked paid and sent; no pooled connection held across the SMTP exchange;
//   `prepare_invoice_email` reads and builds, `deliver_invoice_email` marks the sessions (`email_attempt_started_at`)
//   before the message leaves, sends, and clears the mark with the outcome; a message written whole whose reply never
//   came keeps it, and the page reads "Envoi incertain"), `email_send_plan` (plan and preview), `patient_email`
//   (free-form e-mail), `email_jobs` (`EmailJobRegistry`, one per vault session, the job body with injectable pauses,
//   delivery records written in one transaction; an e-mail is sent only once the previous one's mark is committed,
//   and with no pause the next one is read and built during that commit).
// - `types/email.h`: the e-mail records the page receives (`EmailSendPlan`, `EmailPatientPreview`,
//   `EmailSendJobStatus` with its `EmailSendDeliveryEvent`s, `EmailSendSummary`, `SendInvoiceEmailResult`,
//   `SmtpTestConnectionResult`); the services return them.
// - `src/app/email_delivery`: the environment (home folder, settings), the job's links to the state (guarded vault,
//   invoice generation, detached thread) and the SMTP test over the saved account or the one typed in the form.
// - `src/commands/email.cpp`: the nine e-mail commands. `tests/e2e/fake_smtp.py`: the aiosmtpd listeners of the unit
//   and end-to-end tests.
//
// E-mail screens:
// - `ui/src/shared/email/`, for every screen that sends: the one queue store (`queueStore`: jobs, panel state, poll
//   reading), the send assistant with its preview, missing-address and SMTP-required dialogs (`EmailAssistant`, one
//   `useEmailAssistant` per screen that sends), the patient e-mail dialog, `errorText` (backend e-mail errors in the
//   page's language, the raw text behind "Détails") and the texts (`locales/`, loaded with the e-mail chunks).
// - `ui/src/screens/email/`: the queue's panel (`EmailQueuePanel`, mounted once in `RootLayout` once a job is added;
//   a poll starts only once the previous one answered; a delivery or a finished job refreshes what `invalidates`
//   lists for `enqueue_send_invoice_email`) and the mail server and template settings tabs (`SmtpSettingsTab` with
//   `smtpPresets`, `EmailTemplatesTab` with `templateText`). E-mail bodies are shown through the notes' one
//   sanitizer (`noteMarkup`). End-to-end `tests/e2e/test_email.py`.
#include "services/email/email_jobs.h"
#include "services/email/email_send_plan.h"
#include "services/email/invoice_email.h"
#include "services/email/patient_email.h"
#include "services/email/smtp_transport.h"
