// The tariff commands: the catalogue, creation, update and deletion, the price history and the
// re-pricing of open sessions. Logged under the target "tariff".
#include <cstdint>

#include "commands/handler.h"
#include "commands/modules.h"
#include "domain/local_time.h"
#include "services/tariffs/entry.h"
#include "types/tariff.h"

namespace tolvarek_desktop::commands {

namespace {

namespace tariffs = services::tariffs;
using logging::Level;
using services::ServiceError;
using tolvarek_types::CreateTariffInput;
using tolvarek_types::UpdateTariffInput;

constexpr const char* kTarget = "tariff";

// Hands the service function over directly and makes no request log, so a listing writes no
// "started" or "succeeded" line here.
CommandReply list_tariffs(CommandContext& ctx) { return encode(on_unlocked_vault(ctx, tariffs::list_tariffs)); }

CommandReply create_tariff(CommandContext& ctx) {
  const auto input = ctx.args.required<CreateTariffInput>("input");
  // The submitted values go into the request's fields before the vault is touched, so a creation
  // that fails can still be traced to what was asked for.
  const RequestLog log = request_log(ctx, kTarget, "create_tariff",
                                     {{"label", input.label},
                                      {"amount", input.amount},
                                      {"is_active", input.is_active},
                                      {"is_cancellation", input.is_cancellation},
                                      {"is_default", input.is_default}});
  // The log is also passed into the service, so lines written there belong to the same request.
  auto created = on_unlocked_vault(ctx, [&](const db::Database& db) { return tariffs::create_tariff(db, input, log); });
  // Written once the tariff and its history row are committed.
  log_outcome(log, created, Level::Info, [](const auto& tariff) -> logging::Fields {
    // The id does not exist until the row is stored, so it is taken from the created tariff
    // through a callback. It cannot be among the fields given to request_log above.
    return {{"tariff_id", tariff.id}};
  });
  return encode(created);
}

// The id arrives inside the input, so unlike in create_tariff it is known from the start and
// appears in the first log entry.
CommandReply update_tariff(CommandContext& ctx) {
  const auto input = ctx.args.required<UpdateTariffInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "update_tariff",
                                     {{"tariff_id", input.id},
                                      {"label", input.label},
                                      {"amount", input.amount},
                                      {"is_active", input.is_active},
                                      {"is_cancellation", input.is_cancellation},
                                      {"is_default", input.is_default}});
  // The update, the deletion and the re-pricing write their own "failed" line.
  auto updated = on_unlocked_vault(ctx, [&](const db::Database& db) { return tariffs::update_tariff(db, input, log); });
  // Only the success is logged here. Using log_outcome, as create_tariff does, would write a
  // second "failed" line for an error the service has already logged.
  log_success(log, updated, Level::Info, {{"tariff_id", input.id}});
  return encode(updated);
}

// The argument is called "id" here but "tariffId" in the history and session commands below; the
// page has to send the matching name.
CommandReply delete_tariff(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const RequestLog log = request_log(ctx, kTarget, "delete_tariff", {{"tariff_id", id}});
  auto deleted = on_unlocked_vault(ctx, [&](const db::Database& db) { return tariffs::delete_tariff(db, id, log); });
  log_success(log, deleted, Level::Info, {{"tariff_id", id}});
  return encode(deleted);
}

// A read without a request log, like list_tariffs.
CommandReply list_tariff_price_history(CommandContext& ctx) {
  const auto tariff_id = ctx.args.required<std::int64_t>("tariffId");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return tariffs::list_tariff_price_history(db, tariff_id); }));
}

// The re-pricing scope: absent is every open session, as before the scope existed.
Checked<tariffs::RepricingScope> scope_arg(const CommandContext& ctx) {
  // Gives one of three results: no scope means All, a known name means that scope, and an unknown
  // name is a validation error. The unknown name must not fall back to All, since a mistyped scope
  // would then re-price every open session.
  const auto name = ctx.args.optional<std::string>("scope");
  if (!name) return tariffs::RepricingScope::All;
  const auto scope = tariffs::repricing_scope_named(*name);
  if (!scope) return ServiceError::validation("scope is invalid");
  return *scope;
}

// Reads the tariff and the scope the same way as apply_tariff_amount_to_sessions, so a scope name
// means the same in the count and in the re-pricing.
CommandReply count_unpaid_unbilled_sessions(CommandContext& ctx) {
  const auto tariff_id = ctx.args.required<std::int64_t>("tariffId");
  const auto scope = scope_arg(ctx);
  // The error moves into a result of the count's type, so a refused scope is encoded like any
  // other failure of this command. The vault is not touched.
  if (!scope) return encode(Checked<std::uint64_t>(scope.error()));
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return tariffs::count_unpaid_unbilled_sessions(db, tariff_id, scope.value(), domain::system_clock());
  }));
}

CommandReply apply_tariff_amount_to_sessions(CommandContext& ctx) {
  const auto tariff_id = ctx.args.required<std::int64_t>("tariffId");
  const auto amount = ctx.args.required<double>("amount");
  const auto scope = scope_arg(ctx);
  // Refused before the request log is made, so a bad scope leaves no entry for a re-pricing that
  // did not begin.
  if (!scope) return encode(Checked<std::uint64_t>(scope.error()));
  const RequestLog log =
      request_log(ctx, kTarget, "apply_tariff_amount_to_sessions", {{"tariff_id", tariff_id}, {"amount", amount}});
  auto changed = on_unlocked_vault(ctx, [&](const db::Database& db) {
    return tariffs::apply_tariff_amount_to_sessions(db, tariff_id, amount, log, scope.value(), domain::system_clock());
  });
  // The number of changed sessions is the result itself and is known only after the run, so a
  // callback adds it to the success line.
  log_success(log, changed, Level::Info, [&](std::uint64_t updated) -> logging::Fields {
    return {{"tariff_id", tariff_id}, {"sessions_updated", updated}};
  });
  return encode(changed);
}

}  // namespace

// These names must stay equal to the ones given to request_log in the handlers that log.
void register_tariff_commands(CommandRegistry& registry) {
  registry.add("list_tariffs", list_tariffs);
  registry.add("create_tariff", create_tariff);
  registry.add("update_tariff", update_tariff);
  registry.add("delete_tariff", delete_tariff);
  registry.add("list_tariff_price_history", list_tariff_price_history);
  registry.add("count_unpaid_unbilled_sessions", count_unpaid_unbilled_sessions);
  registry.add("apply_tariff_amount_to_sessions", apply_tariff_amount_to_sessions);
}

}  // namespace tolvarek_desktop::commands
