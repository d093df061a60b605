// set_telemetry_consent.
#include "app/telemetry_consent.h"
#include "commands/handler.h"
#include "commands/modules.h"

namespace tolvarek_desktop::commands {

void register_telemetry_commands(CommandRegistry& registry) {
  registry.add("set_telemetry_consent", [](CommandContext& ctx) {
    const bool granted = ctx.args.required<bool>("granted");
    // No unlocked-vault guard wraps this call and no result is read from it, so the reply is a
    // null success whenever it returns.
    app::set_telemetry_consent(ctx.state, granted);
    return CommandReply::success(nullptr);
  });
}

}  // namespace tolvarek_desktop::commands
