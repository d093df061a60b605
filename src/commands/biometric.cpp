// Biometric unlock: this platform has no biometric store, so the commands report it unsupported.
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "services/vault/entry.h"
#include "types/vault.h"

namespace tolvarek_desktop::commands {

namespace {

namespace vault = services::vault;

CommandReply biometric_availability(CommandContext& ctx) {
  // Read by the database path and not through an open handle, so the question can be asked before
  // the vault is unlocked.
  auto enabled = vault::biometric_enabled(ctx.state.db_path);
  if (!enabled) return encode(enabled);
  // The first field is fixed while the second reports the flag just read. A flag of true therefore
  // gives "unsupported" together with true, and callers must look at both.
  return CommandReply::success(
      tolvarek_types::to_json(tolvarek_types::BiometricStatus{"unsupported", enabled.value()}));
}

// The password is still read and passed on, and the service's text result is the answer; nothing
// is decided here.
CommandReply enable_biometric_unlock(CommandContext& ctx) {
  Secret password{ctx.args.required<std::string>("currentPassword")};
  return text_result(vault::enable_biometric_unlock(ctx.state.db_path, password.text));
}

CommandReply disable_biometric_unlock(CommandContext& ctx) {
  return text_result(vault::disable_biometric_unlock(ctx.state.db_path));
}

// Works from the path alone, with no password and no need for an open vault.
CommandReply unlock_with_biometric(CommandContext& ctx) {
  return text_result(vault::unlock_with_biometric(ctx.state.db_path));
}

}  // namespace

void register_biometric_commands(CommandRegistry& registry) {
  registry.add("biometric_availability", biometric_availability);
  registry.add("enable_biometric_unlock", enable_biometric_unlock);
  registry.add("disable_biometric_unlock", disable_biometric_unlock);
  registry.add("unlock_with_biometric", unlock_with_biometric);
}

}  // namespace tolvarek_desktop::commands
