// The patient portal: space activation, appointment push and sign-in link. The invoice deposits
// join them once invoices are built.
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/portal/portal_service.h"

namespace tolvarek_desktop::commands {

namespace {

CommandReply activate_patient_portal(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const std::string base = ctx.state.account_service.api_base_url;
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    return services::portal::activate_patient_portal(db, *ctx.state.auth_http, base, patient_id,
                                                     [&ctx] { return require_unlocked_database(ctx.state); });
  });
  return encode(result);
}

CommandReply push_portal_appointments(CommandContext& ctx) {
  const auto portal_patient_id = ctx.args.required<std::string>("portalPatientId");
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const std::string base = ctx.state.account_service.api_base_url;
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return services::portal::push_portal_appointments(db, *ctx.state.auth_http, base, portal_patient_id, patient_id);
  }));
}

CommandReply regenerate_portal_magic_link(CommandContext& ctx) {
  const auto portal_patient_id = ctx.args.required<std::string>("portalPatientId");
  return encode(services::portal::regenerate_portal_magic_link(
      *ctx.state.auth_http, ctx.state.account_service.api_base_url, portal_patient_id));
}

}  // namespace

void register_portal_commands(CommandRegistry& registry) {
  registry.add("activate_patient_portal", activate_patient_portal);
  registry.add("push_portal_appointments", push_portal_appointments);
  registry.add("regenerate_portal_magic_link", regenerate_portal_magic_link);
}

}  // namespace tolvarek_desktop::commands
