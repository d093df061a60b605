// The private calendar feed: its status, the switch and the manual push.
#include "app/calendar_remote.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/calendar/entry.h"

namespace tolvarek_desktop::commands {

namespace {

namespace exporting = services::calendar_export;

// The status is read from the database and the account service; no remote is built for it, unlike
// in the two commands below.
CommandReply get_calendar_export_status(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return exporting::get_calendar_export_status(db, ctx.state.account_service);
  }));
}

CommandReply set_calendar_export_enabled(CommandContext& ctx) {
  const auto enabled = ctx.args.required<bool>("enabled");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    // Made inside the callback, so a locked vault is answered before a remote exists. The service
    // borrows it by reference, so the local owner has to outlive the call.
    auto remote = app::calendar_remote(ctx.state);
    return exporting::set_calendar_export_enabled(db, ctx.state.account_service, *remote, enabled);
  }));
}

// Builds its own remote for this one push, and nothing is kept from an earlier call. It takes no
// arguments and leaves the decision about a switched-off feed to the service.
CommandReply trigger_calendar_export_now(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    auto remote = app::calendar_remote(ctx.state);
    return exporting::trigger_calendar_export_now(db, ctx.state.account_service, *remote);
  }));
}

}  // namespace

void register_calendar_export_commands(CommandRegistry& registry) {
  registry.add("get_calendar_export_status", get_calendar_export_status);
  registry.add("set_calendar_export_enabled", set_calendar_export_enabled);
  registry.add("trigger_calendar_export_now", trigger_calendar_export_now);
}

}  // namespace tolvarek_desktop::commands
