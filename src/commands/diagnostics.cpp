// create_diagnostics_bundle and export_diagnostics_bundle: the same bundle, made on request.
#include "app/diagnostics_sources.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/support/entry.h"

namespace tolvarek_desktop::commands {

namespace {

CommandReply bundle_reply(CommandContext& ctx) {
  return encode(services::create_diagnostics_bundle(app::diagnostics_sources(ctx.state)));
}

}  // namespace

void register_diagnostics_commands(CommandRegistry& registry) {
  registry.add("create_diagnostics_bundle", bundle_reply);
  registry.add("export_diagnostics_bundle", bundle_reply);
}

}  // namespace tolvarek_desktop::commands
