// open_support_page and open_support_email.
#include <string>

#include "app/diagnostics_sources.h"
#include "build_info.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/support/entry.h"

namespace tolvarek_desktop::commands {

namespace {

CommandReply open_support_page(CommandContext& ctx) {
  const auto locale = ctx.args.required<std::string>("locale");
  return encode(services::open_support_page(ctx.app, locale, build_info::kVersion));
}

// The bundle is made and answered whether or not a mail program or file manager opens.
CommandReply open_support_email(CommandContext& ctx) {
  auto bundle = services::create_diagnostics_bundle(app::diagnostics_sources(ctx.state));
  if (bundle) services::open_support_email(ctx.app, bundle.value(), build_info::kVersion);
  return encode(bundle);
}

}  // namespace

void register_support_commands(CommandRegistry& registry) {
  registry.add("open_support_page", open_support_page);
  registry.add("open_support_email", open_support_email);
}

}  // namespace tolvarek_desktop::commands
