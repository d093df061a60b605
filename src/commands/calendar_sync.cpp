// The agenda conflict commands: which external events overlap a proposed session slot.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/handler.h"
#include "commands/modules.h"
#include "services/calendar_sync/conflict_service.h"

namespace tolvarek_desktop::commands {

namespace {

// The slot is taken as sent: an unreadable start overlaps nothing.
CommandReply check_calendar_conflicts_for_slot(CommandContext& ctx) {
  const auto date_start = ctx.args.required<std::string>("dateStart");
  const auto duration_min = ctx.args.required<std::int64_t>("durationMin");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return services::calendar_sync::check_calendar_conflicts_for_slot(db, date_start, duration_min);
  }));
}

}  // namespace

void register_calendar_sync_commands(CommandRegistry& registry) {
  registry.add("check_calendar_conflicts_for_slot", check_calendar_conflicts_for_slot);
}

}  // namespace tolvarek_desktop::commands
