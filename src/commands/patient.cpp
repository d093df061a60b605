// The patient-file commands: create, read, update, soft delete, the lists, the timeline, the
// billing summary and the portal-space flag.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/patient_reindex.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "domain/local_time.h"
#include "logging/log.h"
#include "services/patients/entry.h"
#include "services/session_stats/entry.h"
#include "telemetry/crash_client.h"
#include "types/patient.h"

namespace tolvarek_desktop::commands {

namespace {

namespace patients = services::patients;
using logging::Level;
using tolvarek_types::CreatePatientInput;
using tolvarek_types::UpdatePatientInput;

// Each handler reads its arguments, runs one patient or statistics service inside the unlocked
// vault and encodes the result. Between the two, most of them pass that same result to
// log_outcome, with writes logged at info and reads at debug. Creating or updating a patient also
// queues a reindex, and two of the reads report their failures to the crash client. Log fields are
// limited to patient ids and row counts, so keep names and other patient data out of them.
constexpr const char* kTarget = "patient";

void report_crash_message(const char* message) {
  // Without a current client the message is dropped, so callers need no check of their own.
  // Callers pass fixed texts with no patient id, which keeps identifying data out of the report.
  if (auto client = telemetry::current_client()) client->capture_message(message, "error");
}

// Shared by the opening and outcome lines, so that both use the same field name for the id.
logging::Fields patient_field(std::int64_t patient_id) { return {{"patient_id", patient_id}}; }

CommandReply create_patient(CommandContext& ctx) {
  const auto input = ctx.args.required<CreatePatientInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "create_patient");
  auto created = on_unlocked_vault(ctx, [&](const db::Database& db) { return patients::create_patient(db, input); });
  // Queued only after the vault call has succeeded, so a failed creation leaves nothing to index.
  // The id comes from the created record, since the input describes a patient that has none yet.
  if (created) app::queue_patient_reindex(ctx.state, created.value().id);
  // The field is built by a lambda because the id exists only on success; a failed creation has no
  // id to log.
  log_outcome(log, created, Level::Info, [](const auto& p) { return patient_field(p.id); });
  return encode(created);
}

CommandReply get_patient(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const RequestLog log = request_log(ctx, kTarget, "get_patient", patient_field(id));
  auto patient = on_unlocked_vault(ctx, [&](const db::Database& db) { return patients::get_patient(db, id); });
  log_outcome(log, patient, Level::Debug, patient_field(id));
  // Tests only whether the call failed, not why, so every kind of error in the result sends the
  // same message. The reply still carries the actual error.
  if (!patient) report_crash_message("patient.get_patient.failed");
  return encode(patient);
}

CommandReply update_patient(CommandContext& ctx) {
  const auto input = ctx.args.required<UpdatePatientInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "update_patient");
  auto updated = on_unlocked_vault(ctx, [&](const db::Database& db) { return patients::update_patient(db, input); });
  // The index must follow the new content, so the patient is queued again after each successful
  // update; a refused update changes nothing and queues nothing.
  if (updated) app::queue_patient_reindex(ctx.state, updated.value().id);
  log_outcome(log, updated, Level::Info, [](const auto& p) { return patient_field(p.id); });
  return encode(updated);
}

CommandReply delete_patient(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const RequestLog log = request_log(ctx, kTarget, "delete_patient", patient_field(id));
  auto deleted = on_unlocked_vault(ctx, [&](const db::Database& db) { return patients::delete_patient(db, id); });
  // The id is known from the arguments, so the field is passed ready-made instead of being taken
  // from the result as in create_patient.
  log_outcome(log, deleted, Level::Info, patient_field(id));
  return encode(deleted);
}

// The lists log their success at debug level with the row count.
CommandReply get_all_patients(CommandContext& ctx) {
  const RequestLog log = request_log(ctx, kTarget, "get_all_patients");
  // Passed without a lambda because the service needs only the database.
  auto list = on_unlocked_vault(ctx, patients::get_all_patients);
  log_outcome(log, list, Level::Debug, row_count);
  return encode(list);
}

CommandReply get_recent_patients(CommandContext& ctx) {
  // An absent limit stays an empty optional and is passed on as such, so the default number of
  // patients is the service's decision, not this handler's.
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  const RequestLog log = request_log(ctx, kTarget, "get_recent_patients");
  auto list = on_unlocked_vault(ctx, [&](const db::Database& db) { return patients::get_recent_patients(db, limit); });
  log_outcome(log, list, Level::Debug, row_count);
  return encode(list);
}

CommandReply get_patients_with_remaining_mutuelle(CommandContext& ctx) {
  const RequestLog log = request_log(ctx, kTarget, "get_patients_with_remaining_mutuelle");
  auto list = on_unlocked_vault(ctx, patients::get_patients_with_remaining_mutuelle);
  log_outcome(log, list, Level::Debug, row_count);
  return encode(list);
}

CommandReply get_patient_session_timeline(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const RequestLog log = request_log(ctx, kTarget, "get_patient_session_timeline", patient_field(patient_id));
  auto timeline = on_unlocked_vault(
      ctx, [&](const db::Database& db) { return patients::get_patient_session_timeline(db, patient_id); });
  // Takes both the fixed patient id and row_count, so the outcome can be tied to a patient and to
  // the length of the timeline.
  log_outcome(log, timeline, Level::Debug, patient_field(patient_id), row_count);
  if (!timeline) report_crash_message("patient.get_patient_session_timeline.failed");
  return encode(timeline);
}

// Both are read on every visit of the patient page and write no log lines of their own.
CommandReply get_patient_billing_summary(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    // The clock is handed in as an argument, so the current time the summary works from is chosen
    // here.
    return services::session_stats::get_patient_billing_summary(db, patient_id, domain::system_clock());
  }));
}

CommandReply patient_has_portal_space(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return patients::patient_has_portal_space(db, patient_id); }));
}

}  // namespace

void register_patient_commands(CommandRegistry& registry) {
  // The registered text is what a caller uses, and renaming a C++ function does not change it; the
  // two must be kept in step by hand.
  registry.add("create_patient", create_patient);
  registry.add("get_patient", get_patient);
  registry.add("update_patient", update_patient);
  registry.add("delete_patient", delete_patient);
  registry.add("get_all_patients", get_all_patients);
  registry.add("get_recent_patients", get_recent_patients);
  registry.add("get_patients_with_remaining_mutuelle", get_patients_with_remaining_mutuelle);
  registry.add("get_patient_session_timeline", get_patient_session_timeline);
  registry.add("get_patient_billing_summary", get_patient_billing_summary);
  registry.add("patient_has_portal_space", patient_has_portal_space);
}

}  // namespace tolvarek_desktop::commands
