// The onboarding flag. These commands answer their failures as plain texts, a locked vault too.
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/settings/entry.h"

namespace tolvarek_desktop::commands {

namespace {

// Three commands read, set and clear one flag kept in the vault. Each passes kLocked to
// on_unlocked_vault_or_text, the text to answer when the vault is locked, so the wording stays the
// same across them.
constexpr const char* kLocked = "database is locked";

CommandReply get_onboarding_status(CommandContext& ctx) {
  return encode(on_unlocked_vault_or_text(ctx, kLocked, services::get_onboarding_completed));
}

CommandReply mark_onboarding_complete(CommandContext& ctx) {
  return encode(on_unlocked_vault_or_text(
      ctx, kLocked, [](const db::Database& db) { return services::set_onboarding_completed(db, true); }));
}

// Writes false through the same setter that marks completion, so a reset is an ordinary write and
// can be repeated without harm.
CommandReply reset_onboarding(CommandContext& ctx) {
  return encode(on_unlocked_vault_or_text(
      ctx, kLocked, [](const db::Database& db) { return services::set_onboarding_completed(db, false); }));
}

}  // namespace

void register_onboarding_commands(CommandRegistry& registry) {
  registry.add("get_onboarding_status", get_onboarding_status);
  registry.add("mark_onboarding_complete", mark_onboarding_complete);
  registry.add("reset_onboarding", reset_onboarding);
}

}  // namespace tolvarek_desktop::commands
