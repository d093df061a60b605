// Password change and recovery-code commands. Every failure reaches the page as a plain text.
#include <string>

#include "app/vault_session.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/vault/entry.h"

namespace tolvarek_desktop::commands {

namespace {

namespace vault = services::vault;

// The vault object goes straight to the service, without `on_unlocked_vault`, so no refusal for a
// locked vault is made here.
CommandReply change_master_password(CommandContext& ctx) {
  Secret current{ctx.args.required<std::string>("currentPassword")};
  Secret next{ctx.args.required<std::string>("newPassword")};
  return text_result(vault::change_master_password(ctx.state.vault(), current.text, next.text));
}

// Asks for the current password even when the vault is already open.
CommandReply generate_recovery_code(CommandContext& ctx) {
  Secret current{ctx.args.required<std::string>("currentPassword")};
  auto out = vault::generate_recovery_code(ctx.state.vault(), current.text);
  if (!out) return CommandReply::failure_text(out.error());
  auto& code = out.value();
  // The reply must be built before the wipe, or it would carry the wiped text. The wipe clears the
  // service's result; the reply keeps the code, since it has to deliver it.
  CommandReply reply = CommandReply::success(code.code);
  crypto::secure_wipe(code.code);
  return reply;
}

CommandReply get_recovery_status(CommandContext& ctx) { return encode(vault::get_recovery_status(ctx.state.vault())); }

CommandReply unlock_with_recovery_code(CommandContext& ctx) {
  Secret code{ctx.args.required<std::string>("recoveryCode")};
  return text_result(app::unlock_with_recovery_code(ctx.state, code.text));
}

// Only the new password is sent: unlike change_master_password, there is no current one to pass
// on.
CommandReply reset_password_after_recovery(CommandContext& ctx) {
  Secret next{ctx.args.required<std::string>("newPassword")};
  return text_result(app::reset_password_after_recovery(ctx.state, next.text));
}

}  // namespace

void register_security_commands(CommandRegistry& registry) {
  registry.add("change_master_password", change_master_password);
  registry.add("generate_recovery_code", generate_recovery_code);
  // Both names run the same handler and so take the same `currentPassword` argument.
  registry.add("regenerate_recovery_code", generate_recovery_code);
  registry.add("get_recovery_status", get_recovery_status);
  registry.add("unlock_with_recovery_code", unlock_with_recovery_code);
  registry.add("reset_password_after_recovery", reset_password_after_recovery);
}

}  // namespace tolvarek_desktop::commands
