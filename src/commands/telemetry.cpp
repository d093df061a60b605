#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "telemetry/crash_setup.h"

namespace tolvarek_desktop::commands {

void register_telemetry_commands(CommandRegistry& registry) {
  registry.add("set_telemetry_consent", [](CommandContext& ctx) {
    const bool granted = ctx.args.required<bool>("granted");
    // The before-send filter reads this same flag, so reports stop or flow from here on.
    if (ctx.state.telemetry_consent) ctx.state.telemetry_consent->store(granted);
    telemetry::set_consent_tag(granted);
    TLOG_INFO("telemetry", "telemetry consent updated", {"granted", granted});
    return CommandReply::success(nullptr);
  });
}

}  // namespace tolvarek_desktop::commands
