// get_app_setting and set_app_setting: the practice's settings stored in the vault.
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/settings/entry.h"

namespace tolvarek_desktop::commands {

namespace {

constexpr const char* kTarget = "settings";

CommandReply get_app_setting(CommandContext& ctx) {
  const auto key = ctx.args.required<std::string>("key");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) { return services::get_app_setting(db, key); }));
}

// A refused value or a locked vault answers before any "failed" line: only the write can fail.
CommandReply set_app_setting(CommandContext& ctx) {
  const auto key = ctx.args.required<std::string>("key");
  const auto value = ctx.args.required<std::string>("value");
  const RequestLog log = request_log(ctx, kTarget, "set_app_setting", {{"key", key}});
  if (auto valid = services::validate_app_setting(key, value); !valid) return encode(valid);
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    auto written = services::set_app_setting(db, key, value);
    log_outcome(log, written);
    return written;
  }));
}

}  // namespace

void register_app_settings_commands(CommandRegistry& registry) {
  registry.add("get_app_setting", get_app_setting);
  registry.add("set_app_setting", set_app_setting);
}

}  // namespace tolvarek_desktop::commands
