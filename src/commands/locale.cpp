#include <string>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "domain/text.h"
#include "logging/log.h"
#include "runtime/app_locale.h"

namespace tolvarek_desktop::commands {

namespace {

CommandReply set_app_locale(CommandContext& ctx) {
  const std::string requested = domain::text::to_lower(domain::text::trim(ctx.args.required<std::string>("locale")));
  std::string language;
  if (requested.starts_with("fr")) {
    language = "fr";
  } else if (requested.starts_with("en")) {
    language = "en";
  } else {
    return CommandReply::failure_text("unsupported locale");
  }

  runtime::set_app_locale_value(language);
  try {
    ctx.app.rebuild_menu(language);
  } catch (const std::exception& e) {
    // The new language stays; the shell keeps the menu it had.
    return CommandReply::failure_text(e.what());
  }
  TLOG_INFO("telemetry.locale", "application locale updated", {"locale", requested});
  return CommandReply::success(nullptr);
}

}  // namespace

void register_locale_commands(CommandRegistry& registry) { registry.add("set_app_locale", set_app_locale); }

}  // namespace tolvarek_desktop::commands
