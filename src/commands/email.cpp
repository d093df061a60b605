// The invoice e-mail commands: send plan and preview, jobs and their polling, the immediate send,
// the SMTP test and the free-form patient e-mail.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/email_delivery.h"
#include "app/vault_session.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/email/entry.h"
#include "types/email.h"

namespace tolvarek_desktop::commands {

namespace {

namespace email = services::email;

// The registry of the open vault's session (asked once the guard has let the command through).
Checked<std::shared_ptr<email::EmailJobRegistry>> session_jobs(CommandContext& ctx) {
  // No session jobs, even after the guard has passed, gives the same error as the guard's refusal,
  // so the page sees one "[require_unlocked_database] unauthorized" in both cases.
  auto jobs = app::session_email_jobs(ctx.state);
  if (!jobs) return services::ServiceError::unauthorized_op("require_unlocked_database");
  return jobs->registry();
}

// The command's one lease of the vault, taken at its first read and held to its end; the settings
// are read with the same pool.
email::DatabaseSource vault_of(CommandContext& ctx) { return leased_vault_source(ctx.state); }

// The arguments are decoded before the vault is asked for: a call without "sessionIds" is answered
// as invalid args whether the vault is open or locked.
CommandReply analyze_email_send_plan(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  return encode(email::analyze_email_send_plan_for_sessions(vault_of(ctx), ids));
}

// Both flags are required here, while the enqueue command reads a missing one as false. The send
// mode goes on as received, null or absent becoming an empty optional, and is not interpreted in
// this handler.
CommandReply preview_email_send_for_patient(CommandContext& ctx) {
  email::PreviewRequest request;
  request.session_ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  request.patient_id = ctx.args.required<std::int64_t>("patientId");
  request.include_prior_unsent = ctx.args.required<bool>("includePriorUnsent");
  request.auto_generate_missing = ctx.args.required<bool>("autoGenerateMissing");
  request.send_mode = ctx.args.optional<std::string>("sendMode");
  // One source serves both the use case and its environment, so the settings are read under the
  // same lease as the sessions. Calling vault_of once for each would make two separate sources.
  const auto vault = vault_of(ctx);
  return encode(email::preview_email_send_for_patient(vault, email_environment(ctx.app, vault), request));
}

// Only decodes the request and hands it over with the state; the answer tells how the enqueueing
// went, and the job is then followed through the status commands below.
CommandReply enqueue_send_invoice_email(CommandContext& ctx) {
  email::EmailJobRequest request;
  request.session_ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  request.include_prior_unsent = ctx.args.optional<bool>("includePriorUnsent").value_or(false);
  request.auto_generate_missing = ctx.args.optional<bool>("autoGenerateMissing").value_or(false);
  const auto mode = ctx.args.optional<std::string>("sendMode");
  // An absent mode, a null or a text other than kSingleEmailPerPatient gives false, without an
  // error. The presence test must come first, since an empty optional may not be dereferenced.
  request.single_email_per_patient = mode && *mode == email::kSingleEmailPerPatient;
  return encode(tolvarek_desktop::enqueue_send_invoice_email(ctx.app, ctx.state, request));
}

// The registry holds addresses and error texts: read only with the vault open.
CommandReply get_email_send_job_status(CommandContext& ctx) {
  const auto job_id = ctx.args.required<std::string>("jobId");
  // The database parameter is unused: the guard is here for its check and for the lease, which
  // keeps a lock or restore waiting while the registry is read.
  return encode(on_unlocked_vault(ctx, [&](const db::Database&) -> Checked<email::EmailSendJobStatus> {
    auto jobs = session_jobs(ctx);
    if (!jobs) return jobs.error();
    auto status = jobs.value()->find(job_id);
    // An unknown id is a validation failure, not NotFound: the page receives {"ValidationError":
    // "[job_id] email_job_not_found"}, and a warning line is logged on each such poll.
    if (!status) return CommandError::validation_field("job_id", "email_job_not_found");
    return *status;
  }));
}

// Takes no arguments: the jobs are those of the registry of the session now open.
CommandReply get_email_send_jobs(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, [&](const db::Database&) -> Checked<std::vector<email::EmailSendJobStatus>> {
    auto jobs = session_jobs(ctx);
    if (!jobs) return jobs.error();
    return jobs.value()->all();
  }));
}

CommandReply get_email_send_summary(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, [&](const db::Database&) -> Checked<email::EmailSendSummary> {
    auto jobs = session_jobs(ctx);
    if (!jobs) return jobs.error();
    return jobs.value()->summary();
  }));
}

// Only the session id is required. An absent or null recipient, subject or body reaches the
// service as an empty optional, which keeps it distinct from a text that was given.
CommandReply send_invoice_email(CommandContext& ctx) {
  const auto session_id = ctx.args.required<std::int64_t>("sessionId");
  const auto to = ctx.args.optional<std::string>("to");
  const auto subject = ctx.args.optional<std::string>("subject");
  const auto body = ctx.args.optional<std::string>("body");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    // The guard already holds the lease, so this source hands out the database it was given
    // instead of leasing again. Capturing by value keeps copies of the source independent of the
    // lambda's reference parameter.
    const email::DatabaseSource held = [db]() -> Checked<db::Database> { return db; };
    return email::send_invoice_email_for_session(db, email_environment(ctx.app, held), session_id, to, subject, body);
  }));
}

CommandReply test_smtp_connection(CommandContext& ctx) {
  // The form's account when the page sends it: what is typed is tested, saved or not.
  auto typed = ctx.args.optional<tolvarek_types::InvoiceSettings>("settings");
  // No lease is taken in this handler. With "settings" absent or null, `typed` is empty and the
  // called routine gets only the state to work from.
  return encode(tolvarek_desktop::test_smtp_connection(ctx.app, ctx.state, std::move(typed)));
}

CommandReply send_patient_email(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const auto subject = ctx.args.required<std::string>("subject");
  const auto body = ctx.args.required<std::string>("body");
  const auto vault = vault_of(ctx);
  return encode(email::send_patient_email(vault, email_environment(ctx.app, vault), patient_id, subject, body));
}

}  // namespace

// Each name needs an asynchronous catalog row, or add throws while the registry is being built.
// The rows of the three job queries must also give the Object failure form, which debug builds
// check when the guard runs.
void register_email_commands(CommandRegistry& registry) {
  registry.add("analyze_email_send_plan", analyze_email_send_plan);
  registry.add("preview_email_send_for_patient", preview_email_send_for_patient);
  registry.add("enqueue_send_invoice_email", enqueue_send_invoice_email);
  registry.add("get_email_send_job_status", get_email_send_job_status);
  registry.add("get_email_send_jobs", get_email_send_jobs);
  registry.add("get_email_send_summary", get_email_send_summary);
  registry.add("send_invoice_email", send_invoice_email);
  registry.add("test_smtp_connection", test_smtp_connection);
  registry.add("send_patient_email", send_patient_email);
}

}  // namespace tolvarek_desktop::commands
