#include "app/invoice_runs.h"

#include "app/invoice_settings_access.h"
#include "logging/log.h"
#include "services/invoice_generation/entry.h"
#include "services/practitioner_identity/entry.h"
#include "services/request_log.h"

namespace tolvarek_desktop::app {

services::Checked<InvoiceInputs> read_invoice_inputs(runtime::AppHandle& app, AppState& state, const db::Database& db,
                                                     bool with_profile) {
  auto settings = read_invoice_settings_with_password(app, state);
  if (!settings) return services::ServiceError::internal_op("get_invoice_settings", settings.error());
  if (!with_profile) return InvoiceInputs{std::move(settings.value()), std::nullopt};
  auto profile = services::read_invoice_profile(app, db);
  if (!profile) return profile.error();
  return InvoiceInputs{std::move(settings.value()), std::move(profile.value())};
}

services::Checked<tolvarek_types::GenerateInvoicesResult> run_generate_invoices(
    runtime::AppHandle& app, AppState& state, const std::vector<std::int64_t>& session_ids, bool final,
    const services::invoice_generation::TemplateRoadOptions& options) {
  using services::ServiceError;
  const services::RequestLog log("invoice", "generate_invoices", {{"session_count", session_ids.size()}});
  if (session_ids.empty()) {
    auto error = ServiceError::validation_field("session_ids", "at least one session id is required");
    log.event(logging::Level::Error, " validation failed", {{"error", error.display()}});
    return error;
  }
  // The run holds the vault for its whole length, and stops between documents once a lock or a
  // restore waits for it.
  auto lease = lease_unlocked_vault(state);
  if (!lease) return lease.error();
  const db::Database& db = lease.value().db;
  const runtime::LeaseGate::Lease& held = lease.value().lease;
  auto inputs = read_invoice_inputs(app, state, db);
  if (!inputs) return inputs.error();
  const services::invoice_generation::DocumentContext ctx{
      app, db, inputs.value().settings, inputs.value().profile, options, [&held] { return held.stop_requested(); }};
  auto result = services::invoice_generation::generate_invoices(ctx, session_ids, final, log.request_id());
  if (result) {
    log.succeeded(logging::Level::Info,
                  {{"generated_count", result.value().generated_count}, {"output_dir", result.value().output_dir}});
  }
  return result;
}

}  // namespace tolvarek_desktop::app
