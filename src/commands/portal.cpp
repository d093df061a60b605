// The patient portal: space activation, appointment push, sign-in link and invoice deposits.
#include <memory>
#include <optional>

#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/portal/entry.h"

namespace tolvarek_desktop::commands {

namespace {

// Both arguments and the service address are read before the vault is asked for. The last argument
// hands the service a way to get the database again: the lambda keeps its own copy of `db` and
// returns that copy, so each later read uses the database this command started with, not one
// looked up anew.
CommandReply activate_patient_portal(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const std::string base = ctx.state.account_service.api_base_url;
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    // Its later reads go through the guard's own lease.
    return services::portal::activate_patient_portal(db, *ctx.state.auth_http, base, patient_id,
                                                     [db]() -> Checked<db::Database> { return db; });
  });
  return encode(result);
}

// Takes two different ids: the portal's own id for the patient is a text, the local one a number.
// The push runs inside the vault callback, so the sessions read and the requests made belong to
// one pass over the same database.
CommandReply push_portal_appointments(CommandContext& ctx) {
  const auto portal_patient_id = ctx.args.required<std::string>("portalPatientId");
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const std::string base = ctx.state.account_service.api_base_url;
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return services::portal::push_portal_appointments(db, *ctx.state.auth_http, base, portal_patient_id, patient_id);
  }));
}

// Does not go through `on_unlocked_vault` and hands the service no database, so this command does
// not itself ask for an unlocked vault. The portal's id is all it needs from the page.
CommandReply regenerate_portal_magic_link(CommandContext& ctx) {
  const auto portal_patient_id = ctx.args.required<std::string>("portalPatientId");
  return encode(services::portal::regenerate_portal_magic_link(
      *ctx.state.auth_http, ctx.state.account_service.api_base_url, portal_patient_id));
}

// A deposit holds a lease on the vault from its first read to its end (a bulk deposit makes one
// request per invoice), so a lock or a restore waits for it rather than swapping the vault it
// writes into. Its argument checks still come first.
services::portal::DepositContext deposit_context(CommandContext& ctx) {
  // Filled by position, so the order here must follow the members of `DepositContext`.
  return {ctx.app, *ctx.state.auth_http, ctx.state.account_service.api_base_url, leased_vault_source(ctx.state)};
}

// All six arguments are read before the deposit context is built, so an argument that cannot be
// read ends the command before any lease can be taken.
CommandReply upload_portal_invoice(CommandContext& ctx) {
  services::portal::DepositRequest request;
  request.patient_id = ctx.args.required<std::int64_t>("patientId");
  request.pdf_path = ctx.args.required<std::string>("pdfPath");
  request.invoice_ref = ctx.args.required<std::string>("invoiceRef");
  request.amount_minor = ctx.args.required<std::uint64_t>("amountMinor");
  request.currency = ctx.args.required<std::string>("currency");
  request.session_date = ctx.args.required<std::string>("sessionDate");
  auto deposited = services::portal::deposit_one_invoice(deposit_context(ctx), request);
  // Only a success is logged here, with the patient id and the invoice reference; the file path,
  // the amount and the currency stay out of the entry. A failure reaches the page through `encode`
  // alone.
  if (deposited)
    TLOG_INFO("patient_portal", "portal invoice uploaded", {"patient_id", request.patient_id},
              {"invoice_ref", request.invoice_ref});
  return encode(deposited);
}

// One context serves the whole list, which goes to the service in a single call.
CommandReply upload_portal_invoices_bulk(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  return encode(services::portal::upload_portal_invoices_bulk(deposit_context(ctx), ids));
}

// Gets the vault source and the ids but, unlike the two uploads, no HTTP client or service
// address.
CommandReply preview_portal_deposit(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  return encode(services::portal::preview_portal_deposit(leased_vault_source(ctx.state), ids));
}

CommandReply list_undeposited_portal_sessions(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return services::portal::list_undeposited_portal_sessions(db, patient_id); }));
}

}  // namespace

// The texts are the names the commands are registered under, so renaming a handler leaves them
// unchanged.
void register_portal_commands(CommandRegistry& registry) {
  registry.add("activate_patient_portal", activate_patient_portal);
  registry.add("push_portal_appointments", push_portal_appointments);
  registry.add("regenerate_portal_magic_link", regenerate_portal_magic_link);
  registry.add("upload_portal_invoice", upload_portal_invoice);
  registry.add("upload_portal_invoices_bulk", upload_portal_invoices_bulk);
  registry.add("preview_portal_deposit", preview_portal_deposit);
  registry.add("list_undeposited_portal_sessions", list_undeposited_portal_sessions);
}

}  // namespace tolvarek_desktop::commands
