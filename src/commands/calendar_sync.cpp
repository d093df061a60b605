// The agenda's calendar commands: stored external events, the worker's trigger and status, and
// the session/event conflicts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/calendar_status.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/calendar/entry.h"

namespace tolvarek_desktop::commands {

namespace {

namespace calendar = services::calendar_sync;

// The slot is taken as sent: an unreadable start overlaps nothing.
CommandReply check_calendar_conflicts_for_slot(CommandContext& ctx) {
  const auto date_start = ctx.args.required<std::string>("dateStart");
  // The length is in minutes and is passed on as sent, next to the start text.
  const auto duration_min = ctx.args.required<std::int64_t>("durationMin");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return calendar::check_calendar_conflicts_for_slot(db, date_start, duration_min);
  }));
}

CommandReply list_calendar_conflicts(CommandContext& ctx) {
  // Passed straight to the query, so one command serves both values of the flag and the caller has
  // to choose.
  const auto ignored = ctx.args.required<bool>("ignored");
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return calendar::list_calendar_conflicts(db, ignored); }));
}

// A conflict is named by the pair of session and external event: the session id is a number, the
// event id a text.
CommandReply ignore_calendar_conflict(CommandContext& ctx) {
  const auto session_id = ctx.args.required<std::int64_t>("sessionId");
  const auto event_id = ctx.args.required<std::string>("externalEventId");
  // The flag is the value to set and not a toggle, so repeating a call asks for the same state
  // again.
  const auto ignored = ctx.args.required<bool>("ignored");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return calendar::ignore_calendar_conflict(db, session_id, event_id, ignored);
  }));
}

// The range is compared as text with the stored times, neither parsed nor checked.
CommandReply list_external_calendar_events(CommandContext& ctx) {
  // Both bounds must be written in the same form as the stored times, since text order goes
  // character by character: an unpadded 9:00 would sort after 10:00, because 9 is greater than 1.
  const auto from = ctx.args.required<std::string>("from");
  const auto to = ctx.args.required<std::string>("to");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return calendar::list_external_calendar_events(db, from, to); }));
}

// Needs no database handle and makes no vault check here; the app layer gets the state and answers
// for the worker.
CommandReply trigger_calendar_sync(CommandContext& ctx) { return encode(app::trigger_calendar_sync(ctx.state)); }

CommandReply get_calendar_sync_status(CommandContext& ctx) {
  // The status draws on two sources, the application state and the database, so it needs an
  // unlocked vault even though the trigger above does not ask for one here.
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return app::calendar_sync_status(ctx.state, db); }));
}

}  // namespace

// The names have to stay as they are for callers; the function names are free to change.
void register_calendar_sync_commands(CommandRegistry& registry) {
  registry.add("check_calendar_conflicts_for_slot", check_calendar_conflicts_for_slot);
  registry.add("list_calendar_conflicts", list_calendar_conflicts);
  registry.add("ignore_calendar_conflict", ignore_calendar_conflict);
  registry.add("list_external_calendar_events", list_external_calendar_events);
  registry.add("trigger_calendar_sync", trigger_calendar_sync);
  registry.add("get_calendar_sync_status", get_calendar_sync_status);
}

}  // namespace tolvarek_desktop::commands
