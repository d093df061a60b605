// set_app_locale: the interface's language choice, for the backend's texts and the native menu.
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "services/settings/entry.h"

namespace tolvarek_desktop::commands {

namespace {

CommandReply set_app_locale(CommandContext& ctx) {
  const auto requested = ctx.args.required<std::string>("locale");
  return encode(services::set_app_locale(ctx.app, requested));
}

}  // namespace

void register_locale_commands(CommandRegistry& registry) { registry.add("set_app_locale", set_app_locale); }

}  // namespace tolvarek_desktop::commands
