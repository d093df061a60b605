// The commands of the locked start screen: state, first-run set-up, unlock, lock, reset.
// Every failure reaches the page as a plain text.
#include <string>

#include "app/backup_actions.h"
#include "app/vault_session.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/vault/entry.h"

namespace tolvarek_desktop::commands {

namespace {

namespace vault = services::vault;

CommandReply check_database_state(CommandContext& ctx) {
  return CommandReply::success(std::string(app::check_database_state(ctx.state)));
}

CommandReply save_master_password(CommandContext& ctx) {
  Secret password{ctx.args.required<std::string>("password")};
  return text_result(vault::save_master_password(ctx.state.db_path, password.text));
}

CommandReply unlock_database(CommandContext& ctx) {
  Secret password{ctx.args.required<std::string>("password")};
  auto workers = app::unlock_workers();
  return text_result(app::unlock_database(ctx.state, ctx.app, password.text, *workers));
}

CommandReply lock_database(CommandContext& ctx) {
  if (auto refused = app::lock_database(ctx.state)) return CommandReply::failure_text(*refused);
  return CommandReply::success(nullptr);
}

CommandReply reset_database(CommandContext& ctx) { return text_result(vault::reset_database(ctx.state.vault())); }

// The folder of the vault's files, in the file manager: where a moved or damaged vault is looked
// for and put back. Locked or not.
CommandReply open_vault_folder(CommandContext& ctx) { return text_result(app::open_vault_folder(ctx.state, ctx.app)); }

}  // namespace

void register_startup_commands(CommandRegistry& registry) {
  registry.add("check_database_state", check_database_state);
  registry.add("save_master_password", save_master_password);
  registry.add("unlock_database", unlock_database);
  registry.add("lock_database", lock_database);
  registry.add("reset_database", reset_database);
  registry.add("open_vault_folder", open_vault_folder);
}

}  // namespace tolvarek_desktop::commands
