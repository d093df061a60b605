// The payment-method list: read it, replace it. Neither command writes log events of its own.
#include <string>
#include <vector>

#include "commands/handler.h"
#include "commands/modules.h"
#include "services/tariffs/entry.h"

namespace tolvarek_desktop::commands {

namespace {

namespace payment_methods = services::payment_methods;

CommandReply get_payment_methods(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, payment_methods::get_payment_methods));
}

// The list is checked before the vault: a bad list is refused even while it is locked.
CommandReply set_payment_methods(CommandContext& ctx) {
  const auto methods = ctx.args.required<std::vector<std::string>>("methods");
  auto update = payment_methods::prepare_payment_methods(methods);
  if (!update) return CommandReply::failure(update.error());
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return payment_methods::set_payment_methods(db, update.value()); }));
}

}  // namespace

void register_payment_method_commands(CommandRegistry& registry) {
  registry.add("get_payment_methods", get_payment_methods);
  registry.add("set_payment_methods", set_payment_methods);
}

}  // namespace tolvarek_desktop::commands
