#include "commands/diagnostics.h"

#include "app/app_state.h"
#include "build_info.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace tolvarek_desktop::commands {

std::variant<services::DiagnosticsBundleResult, std::string> create_diagnostics_bundle(AppState& state) {
  services::DiagnosticsSources sources;
  sources.diagnostics_dir = state.diagnostics_dir;
  sources.log_dir = state.log_dir;
  sources.database_path_set = !state.db_path.empty();
  sources.database_locked = [&state] { return !state.db.has_value(); };
  sources.telemetry_consent = [&state] { return state.telemetry_consent && state.telemetry_consent->load(); };
  sources.app_version = build_info::kVersion;
  return services::create_diagnostics_bundle(sources);
}

namespace {

CommandReply bundle_reply(CommandContext& ctx) {
  auto result = create_diagnostics_bundle(ctx.state);
  if (auto* err = std::get_if<std::string>(&result)) return CommandReply::failure_text(*err);
  return CommandReply::success(std::get<services::DiagnosticsBundleResult>(result).to_json());
}

}  // namespace

void register_diagnostics_commands(CommandRegistry& registry) {
  registry.add("create_diagnostics_bundle", bundle_reply);
  registry.add("export_diagnostics_bundle", bundle_reply);
}

}  // namespace tolvarek_desktop::commands
