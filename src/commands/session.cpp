// The therapy-session commands: booking and editing, reading, the list, deletion, the billing
// resets, payment status and bulk edits, and the two timelines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/note_reindex.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/sessions/entry.h"
#include "types/session.h"

namespace tolvarek_desktop::commands {

namespace {

namespace sessions = services::sessions;
using logging::Level;
using tolvarek_types::CreateSessionInput;
using tolvarek_types::SessionListQuery;
using tolvarek_types::UpdateSessionInput;

// Log targets: the billing one is used by the payment-status command alone, the other by the rest
// of the logged commands here.
constexpr const char* kTarget = "session";
constexpr const char* kBillingTarget = "billing";

// Extra log fields for the two bulk edits. A failed result has no value to read, so it gives no
// fields; a result with 4 updated and 1 skipped gives updated=4, skipped=1.
logging::Fields bulk_counts(const Checked<tolvarek_types::BulkUpdateResult>& result) {
  if (!result) return {};
  return {{"updated", result.value().updated}, {"skipped", result.value().skipped}};
}

// The request log is opened before the input is checked, so a refused input gets an outcome entry
// too. The lambda, called on the spot, gathers the input refusal, the vault refusal and the
// service's answer into one result, so `log_outcome` is written once for all of them.
CommandReply create_session(CommandContext& ctx) {
  const auto input = ctx.args.required<CreateSessionInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "create_session");
  Checked<tolvarek_types::SessionDetail> created = [&]() -> Checked<tolvarek_types::SessionDetail> {
    // Checked ahead of the vault: a bad start or duration is refused with its own error even while
    // the vault is locked.
    if (auto checked = sessions::check_session_input(input.date_start, input.duration_min); !checked) {
      return checked.error();
    }
    return on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::create_session(db, input); });
  }();
  log_outcome(log, created, Level::Info);
  return encode(created);
}

// Follows the same path as create_session, but the service's result has two parts: the session for
// the page and, optionally, the id of a note the update moved.
CommandReply update_session(CommandContext& ctx) {
  const auto input = ctx.args.required<UpdateSessionInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "update_session");
  Checked<sessions::SessionUpdate> updated = [&]() -> Checked<sessions::SessionUpdate> {
    if (auto checked = sessions::check_session_input(input.date_start, input.duration_min); !checked) {
      return checked.error();
    }
    return on_unlocked_vault(ctx,
                             [&](const db::Database& db) { return sessions::update_session_moving_note(db, input); });
  }();
  log_outcome(log, updated, Level::Info);
  // This return must precede the lines below, which read the value.
  if (!updated) return CommandReply::failure(updated.error());
  // Queued only after the update has succeeded and the vault callback has returned. An update that
  // moved no note queues nothing.
  if (updated.value().moved_note) app::queue_note_reindex(ctx.state, *updated.value().moved_note);
  // Wrapped again as a checked result so that `encode` can turn the session alone into the reply;
  // the moved note's id is not sent to the page.
  return encode(Checked<tolvarek_types::SessionDetail>(updated.value().session));
}

// Reads log their outcome at Debug, while the commands that change sessions and write a request
// log use Info. Keep to this when adding a command.
CommandReply get_session(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const RequestLog log = request_log(ctx, kTarget, "get_session", {{"session_id", id}});
  auto session = on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::get_session(db, id); });
  log_outcome(log, session, Level::Debug);
  return encode(session);
}

CommandReply get_session_profile(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const RequestLog log = request_log(ctx, kTarget, "get_session_profile", {{"session_id", id}});
  auto profile = on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::get_session_profile(db, id); });
  log_outcome(log, profile, Level::Debug);
  return encode(profile);
}

// No request log: the list is read on every keystroke of its filters.
CommandReply list_sessions(CommandContext& ctx) {
  // The query is passed on as received; a refusal of its content can only come from the service,
  // after the vault check.
  const auto query = ctx.args.required<SessionListQuery>("query");
  auto page = on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::list_sessions(db, query); });
  return encode(page);
}

// The ids of an all-filtered selection. No request log, like the list.
CommandReply list_session_ids(CommandContext& ctx) {
  // Takes the same query type as list_sessions, so the page can send the filters of the list it
  // shows and get the ids they select.
  const auto query = ctx.args.required<SessionListQuery>("query");
  auto ids = on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::list_session_ids(db, query); });
  return encode(ids);
}

// Every session of the agenda's period. No request log, like the list: read at each period shown.
CommandReply list_sessions_in_range(CommandContext& ctx) {
  // Both bounds are handed over as texts, with no check here of their form or order.
  const auto from = ctx.args.required<std::string>("from");
  const auto to = ctx.args.required<std::string>("to");
  auto items =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::list_sessions_in_range(db, from, to); });
  return encode(items);
}

// A failure returns early because the lines after it read the value. The page gets a null on
// success, not the deleted session or its note id.
CommandReply delete_session(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const RequestLog log = request_log(ctx, kTarget, "delete_session", {{"session_id", id}});
  auto deleted = on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::delete_session(db, id); });
  log_outcome(log, deleted, Level::Info);
  if (!deleted) return CommandReply::failure(deleted.error());
  // The service reports the id of a note touched by the deletion, if there was one. It is queued
  // after the deletion has succeeded, so that the index catches up with the stored state.
  if (deleted.value().note_id) app::queue_note_reindex(ctx.state, *deleted.value().note_id);
  return CommandReply::success(nullptr);
}

// Writes no request log of its own, and neither does the version for several sessions.
CommandReply reset_session_billing(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("sessionId");
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::reset_session_billing(db, id); }));
}

CommandReply reset_sessions_billing(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  // The id list is checked before the vault, so a refused list gets its own error even while the
  // vault is locked. The flag is false here and for the payment status, but true for the two bulk
  // edits; a new caller has to choose deliberately.
  if (auto checked = sessions::check_session_ids(ids, false); !checked) return encode(checked);
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::reset_sessions_billing(db, ids); }));
}

// The checks run in a fixed order: ids, status, vault. With both a bad id list and a bad status,
// the page sees the error about the ids.
CommandReply update_sessions_payment_status(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  const auto status = ctx.args.required<std::string>("paymentStatus");
  // Logs the number of ids rather than the ids, and the status as the page sent it, before any
  // check.
  const RequestLog log =
      request_log(ctx, kBillingTarget, "update_sessions_payment_status",
                  {{"session_count", static_cast<std::uint64_t>(ids.size())}, {"payment_status", status}});
  Checked<void> done = [&]() -> Checked<void> {
    // The refusal can be returned whole because it already has the lambda's type; the bulk edits
    // return another type and so pass on only the error.
    if (auto checked = sessions::check_session_ids(ids, false); !checked) return checked;
    auto trimmed = sessions::check_payment_status(status);
    if (!trimmed) return trimmed.error();
    return on_unlocked_vault(ctx, [&](const db::Database& db) {
      // Stores the text returned by the check, not the raw argument.
      return sessions::update_sessions_payment_status(db, ids, trimmed.value());
    });
  }();
  log_outcome(log, done, Level::Info);
  return encode(done);
}

// The tariff is optional, and its absence is passed to the service as it is rather than refused.
// For three sessions and no tariff, the log shows session_count=3 and tariff_id=null.
CommandReply bulk_update_sessions_tariff(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  const auto tariff_id = ctx.args.optional<std::int64_t>("tariffId");
  const RequestLog log = request_log(ctx, kTarget, "bulk_update_sessions_tariff",
                                     {{"session_count", static_cast<std::uint64_t>(ids.size())},
                                      {"tariff_id", tariff_id ? nlohmann::json(*tariff_id) : nlohmann::json(nullptr)}});
  Checked<tolvarek_types::BulkUpdateResult> result = [&]() -> Checked<tolvarek_types::BulkUpdateResult> {
    if (auto checked = sessions::check_session_ids(ids, true); !checked) return checked.error();
    return on_unlocked_vault(
        ctx, [&](const db::Database& db) { return sessions::bulk_update_sessions_tariff(db, ids, tariff_id); });
  }();
  // The counts let the log tell a full update from a partial one: skipped sessions do not make the
  // result a failure.
  log_outcome(log, result, Level::Info, bulk_counts(result));
  return encode(result);
}

// Both the ids and the modality are checked before the vault, ids first. The log keeps the
// modality as received, while the service gets the text returned by the check.
CommandReply bulk_update_sessions_modality(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  const auto modality = ctx.args.required<std::string>("modality");
  const RequestLog log =
      request_log(ctx, kTarget, "bulk_update_sessions_modality",
                  {{"session_count", static_cast<std::uint64_t>(ids.size())}, {"modality", modality}});
  Checked<tolvarek_types::BulkUpdateResult> result = [&]() -> Checked<tolvarek_types::BulkUpdateResult> {
    if (auto checked = sessions::check_session_ids(ids, true); !checked) return checked.error();
    auto trimmed = sessions::check_modality(modality);
    if (!trimmed) return trimmed.error();
    return on_unlocked_vault(
        ctx, [&](const db::Database& db) { return sessions::bulk_update_sessions_modality(db, ids, trimmed.value()); });
  }();
  log_outcome(log, result, Level::Info, bulk_counts(result));
  return encode(result);
}

// A read like get_session: one id, no check of its own before the vault, outcome at Debug.
CommandReply get_session_update_timeline(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("sessionId");
  const RequestLog log = request_log(ctx, kTarget, "get_session_update_timeline", {{"session_id", id}});
  auto events =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::get_session_update_timeline(db, id); });
  log_outcome(log, events, Level::Debug);
  return encode(events);
}

// Differs from the update timeline only in the service call and the logged name; keep the two
// alike when changing the logging.
CommandReply get_session_email_timeline(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("sessionId");
  const RequestLog log = request_log(ctx, kTarget, "get_session_email_timeline", {{"session_id", id}});
  auto events =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return sessions::get_session_email_timeline(db, id); });
  log_outcome(log, events, Level::Debug);
  return encode(events);
}

}  // namespace

// The name given to `request_log` in a handler repeats the name registered here, so a renamed
// command needs both changed to keep its log entries findable.
void register_session_commands(CommandRegistry& registry) {
  registry.add("create_session", create_session);
  registry.add("update_session", update_session);
  registry.add("get_session", get_session);
  registry.add("get_session_profile", get_session_profile);
  registry.add("list_sessions", list_sessions);
  registry.add("list_sessions_in_range", list_sessions_in_range);
  registry.add("list_session_ids", list_session_ids);
  registry.add("delete_session", delete_session);
  registry.add("reset_session_billing", reset_session_billing);
  registry.add("reset_sessions_billing", reset_sessions_billing);
  registry.add("update_sessions_payment_status", update_sessions_payment_status);
  registry.add("bulk_update_sessions_tariff", bulk_update_sessions_tariff);
  registry.add("bulk_update_sessions_modality", bulk_update_sessions_modality);
  registry.add("get_session_update_timeline", get_session_update_timeline);
  registry.add("get_session_email_timeline", get_session_email_timeline);
}

}  // namespace tolvarek_desktop::commands
