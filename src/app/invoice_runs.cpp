/*
 * Turns a list of session ids into invoices: both public runs refuse an empty list first, then
 * meet in generate_on, which reads the settings and profile, builds the document context and calls
 * the generator. They differ in where the vault lease comes from: one takes its own, the other
 * borrows the caller's. The request log is created before the id check, so a refusal is logged
 * under the same request as a run.
 */
#include "app/invoice_runs.h"

#include <optional>

#include "app/invoice_settings_access.h"
#include "logging/log.h"
#include "services/invoice_generation/entry.h"
#include "services/practitioner_identity/entry.h"
#include "services/request_log.h"

namespace tolvarek_desktop::app {

// The password key comes from `db`, so the state goes unused. A settings failure is wrapped as an
// internal error named "get_invoice_settings", while a profile failure is returned as it came.
services::Checked<InvoiceInputs> read_invoice_inputs(runtime::AppHandle& app, AppState&, const db::Database& db,
                                                     bool with_profile) {
  auto settings = read_invoice_settings_with_password(app, db);
  if (!settings) return services::ServiceError::internal_op("get_invoice_settings", settings.error());
  if (!with_profile) return InvoiceInputs{std::move(settings.value()), std::nullopt};
  auto profile = services::read_invoice_profile(app, db);
  if (!profile) return profile.error();
  return InvoiceInputs{std::move(settings.value()), std::move(profile.value())};
}

namespace {

using GenerateResult = services::Checked<tolvarek_types::GenerateInvoicesResult>;

// The id check, before the vault is looked at.
std::optional<services::ServiceError> refused_ids(const services::RequestLog& log,
                                                  const std::vector<std::int64_t>& session_ids) {
  if (!session_ids.empty()) return std::nullopt;
  auto error = services::ServiceError::validation_field("session_ids", "at least one session id is required");
  log.event(logging::Level::Error, " validation failed", {{"error", error.display()}});
  return error;
}

// The run on `lease`, which it holds for its whole length: it stops between documents once a
// lock or a restore waits for it.
GenerateResult generate_on(runtime::AppHandle& app, AppState& state, const VaultLease& lease,
                           const services::RequestLog& log, const std::vector<std::int64_t>& session_ids, bool final,
                           const services::invoice_generation::TemplateRoadOptions& options) {
  const db::Database& db = lease.db;
  const runtime::LeaseGate::Lease& held = lease.lease;
  auto inputs = read_invoice_inputs(app, state, db);
  if (!inputs) return inputs.error();
  // The stop callback borrows the lease by reference, so this context must not outlive the call.
  const services::invoice_generation::DocumentContext ctx{
      app, db, inputs.value().settings, inputs.value().profile, options, [&held] { return held.stop_requested(); }};
  auto result = services::invoice_generation::generate_invoices(ctx, session_ids, final, log.request_id());
  // Only success is logged here; a failed result goes back to the caller unchanged.
  if (result) {
    log.succeeded(logging::Level::Info,
                  {{"generated_count", result.value().generated_count}, {"output_dir", result.value().output_dir}});
  }
  return result;
}

}  // namespace

GenerateResult run_generate_invoices(runtime::AppHandle& app, AppState& state,
                                     const std::vector<std::int64_t>& session_ids, bool final,
                                     const services::invoice_generation::TemplateRoadOptions& options) {
  const services::RequestLog log("invoice", "generate_invoices", {{"session_count", session_ids.size()}});
  if (auto refused = refused_ids(log, session_ids)) return *refused;
  // The lease is a local, so the vault stays held until generate_on has returned its result. The
  // id check comes first, so an empty list is refused the same way whether the vault is locked or
  // open.
  auto lease = lease_unlocked_vault(state);
  if (!lease) return lease.error();
  return generate_on(app, state, lease.value(), log, session_ids, final, options);
}

GenerateResult run_generate_invoices(runtime::AppHandle& app, AppState& state, const VaultLease& lease,
                                     const std::vector<std::int64_t>& session_ids, bool final) {
  const services::RequestLog log("invoice", "generate_invoices", {{"session_count", session_ids.size()}});
  if (auto refused = refused_ids(log, session_ids)) return *refused;
  // The empty braces give default template options, as this overload takes none from its caller.
  return generate_on(app, state, lease, log, session_ids, final, {});
}

}  // namespace tolvarek_desktop::app
