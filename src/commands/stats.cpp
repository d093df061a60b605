// The statistics commands of the dashboard and the activity screen. They write nothing; each
// logs "started", then "succeeded" at debug level, or "failed" when the statistic itself failed.
#include <optional>
#include <string>

#include "app/search_readiness.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "domain/local_time.h"
#include "logging/log.h"
#include "services/session_stats/entry.h"

namespace tolvarek_desktop::commands {

namespace {

namespace stats = services::session_stats;
using services::ServiceError;

// Every request_log call below uses this target, so the lines of these commands can be filtered
// together.
constexpr const char* kTarget = "stats";

// Refusals that come before the statistic runs (a locked vault, a bad argument) have logged
// their own event and get no "failed" line.
// The statistics log their successes at debug level; the guard's refusal and the argument checks
// log their own lines.
template <typename T>
void log_stats_outcome(const RequestLog& log, const Checked<T>& result) {
  // The exclusion goes by error kind, not by where the error arose: a ValidationError returned
  // from inside a statistic is left out just like one from an argument check. An error of another
  // kind still gets its "failed" line.
  log_outcome(log, result, logging::Level::Debug, {},
              {ServiceError::Kind::Unauthorized, ServiceError::Kind::ValidationError});
}

// The period and the comparison period, each read start first (a braced list runs in order).
stats::DateRangeInput period_args(const CommandContext& ctx) {
  // A missing bound travels on as an empty optional. Nothing here fills in a default or compares
  // the two dates, so both are left to the statistic.
  return {ctx.args.optional<std::string>("dateFrom"), ctx.args.optional<std::string>("dateTo")};
}

// Uses its own argument names, so a request can carry a period without a comparison, or only one
// bound of either.
stats::DateRangeInput comparison_args(const CommandContext& ctx) {
  return {ctx.args.optional<std::string>("comparisonFrom"), ctx.args.optional<std::string>("comparisonTo")};
}

// Reads no arguments, so the start of the request is logged before anything can be refused.
CommandReply get_dashboard_stats(CommandContext& ctx) {
  const RequestLog log = request_log(ctx, kTarget, "get_dashboard_stats");
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    // The search readiness is read inside the callback, so it is taken when the statistic runs on
    // the open vault and not when the request arrives. The clock is handed in as an argument,
    // which keeps the choice of time source in this layer.
    return stats::get_dashboard_stats(db, app::search_readiness(ctx.state), domain::system_clock());
  });
  // Every failure of this one, the locked vault's included, gets its "failed" line.
  log_outcome(log, result, logging::Level::Debug);
  // The same result is first logged and then encoded, so the log line and the reply describe one
  // outcome.
  return encode(result);
}

CommandReply get_latest_activity_date(CommandContext& ctx) {
  const RequestLog log = request_log(ctx, kTarget, "get_latest_activity_date");
  auto result = on_unlocked_vault(
      ctx, [&](const db::Database& db) { return stats::get_latest_activity_date(db, domain::system_clock()); });
  // A locked vault leaves no "failed" line from this call, unlike in get_dashboard_stats, which
  // logs through log_outcome without exclusions.
  log_stats_outcome(log, result);
  return encode(result);
}

CommandReply get_no_show_stats(CommandContext& ctx) {
  const RequestLog log = request_log(ctx, kTarget, "get_no_show_stats");
  auto result = on_unlocked_vault(
      ctx, [&](const db::Database& db) { return stats::get_no_show_stats(db, domain::system_clock()); });
  log_stats_outcome(log, result);
  return encode(result);
}

// The arguments are read before the request log is made, so one that cannot be read ends the
// command without a "started" line. The callback captures both ranges by reference, and they
// outlive it because the result is back before the handler returns.
CommandReply get_financial_summary(CommandContext& ctx) {
  const auto period = period_args(ctx);
  const auto comparison = comparison_args(ctx);
  const RequestLog log = request_log(ctx, kTarget, "get_financial_summary");
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    return stats::get_financial_summary(db, period, comparison, domain::system_clock());
  });
  log_stats_outcome(log, result);
  return encode(result);
}

// The arguments are read in the order period, granularity, comparison. When several are bad, the
// first in that order decides the refusal, so moving these lines changes which error the page
// sees.
CommandReply get_revenue_buckets(CommandContext& ctx) {
  const auto period = period_args(ctx);
  // Required, unlike the dates around it, and passed on as plain text: its permitted values are
  // not checked in this handler.
  const auto granularity = ctx.args.required<std::string>("granularity");
  const auto comparison = comparison_args(ctx);
  const RequestLog log = request_log(ctx, kTarget, "get_revenue_buckets");
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    return stats::get_revenue_buckets(db, period, granularity, comparison, domain::system_clock());
  });
  log_stats_outcome(log, result);
  return encode(result);
}

// Takes neither a comparison period nor a clock, so the statistic gets only the database and the
// requested range.
CommandReply get_revenue_by_tariff(CommandContext& ctx) {
  const auto period = period_args(ctx);
  const RequestLog log = request_log(ctx, kTarget, "get_revenue_by_tariff");
  auto result =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return stats::get_revenue_by_tariff(db, period); });
  log_stats_outcome(log, result);
  return encode(result);
}

// An absent bound reaches the statistic as absent, so a request without dates is still answered or
// refused there and not here.
CommandReply get_patient_engagement(CommandContext& ctx) {
  const auto period = period_args(ctx);
  const RequestLog log = request_log(ctx, kTarget, "get_patient_engagement");
  auto result =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return stats::get_patient_engagement(db, period); });
  log_stats_outcome(log, result);
  return encode(result);
}

CommandReply get_patient_flow(CommandContext& ctx) {
  const auto period = period_args(ctx);
  const RequestLog log = request_log(ctx, kTarget, "get_patient_flow");
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) { return stats::get_patient_flow(db, period); });
  log_stats_outcome(log, result);
  return encode(result);
}

// Follows the period-only pattern: read the range, log the start, run on the unlocked vault, log
// the outcome, encode.
CommandReply get_therapy_duration_stats(CommandContext& ctx) {
  const auto period = period_args(ctx);
  const RequestLog log = request_log(ctx, kTarget, "get_therapy_duration_stats");
  auto result =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return stats::get_therapy_duration_stats(db, period); });
  log_stats_outcome(log, result);
  return encode(result);
}

// Both dates are required here, while the period commands above accept open bounds. They go on as
// two separate strings and not as a DateRangeInput, so period_args cannot stand in for these
// reads.
CommandReply get_session_status_stats(CommandContext& ctx) {
  const auto from = ctx.args.required<std::string>("dateFrom");
  const auto to = ctx.args.required<std::string>("dateTo");
  const RequestLog log = request_log(ctx, kTarget, "get_session_status_stats");
  auto result =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return stats::get_session_status_stats(db, from, to); });
  log_stats_outcome(log, result);
  return encode(result);
}

// Has the same two required dates as get_session_status_stats; dateFrom is read first, so it is
// the one reported when both are missing.
CommandReply get_session_modality_stats(CommandContext& ctx) {
  const auto from = ctx.args.required<std::string>("dateFrom");
  const auto to = ctx.args.required<std::string>("dateTo");
  const RequestLog log = request_log(ctx, kTarget, "get_session_modality_stats");
  auto result =
      on_unlocked_vault(ctx, [&](const db::Database& db) { return stats::get_session_modality_stats(db, from, to); });
  log_stats_outcome(log, result);
  return encode(result);
}

}  // namespace

// Each name here is repeated by hand in the handler's request_log call. Change both together, or
// the log will name a different command from the one the page asked for. The handlers have
// internal linkage, so a handler left out of this list cannot be reached from another source file.
void register_stats_commands(CommandRegistry& registry) {
  registry.add("get_dashboard_stats", get_dashboard_stats);
  registry.add("get_latest_activity_date", get_latest_activity_date);
  registry.add("get_no_show_stats", get_no_show_stats);
  registry.add("get_financial_summary", get_financial_summary);
  registry.add("get_revenue_buckets", get_revenue_buckets);
  registry.add("get_revenue_by_tariff", get_revenue_by_tariff);
  registry.add("get_patient_engagement", get_patient_engagement);
  registry.add("get_patient_flow", get_patient_flow);
  registry.add("get_therapy_duration_stats", get_therapy_duration_stats);
  registry.add("get_session_status_stats", get_session_status_stats);
  registry.add("get_session_modality_stats", get_session_modality_stats);
}

}  // namespace tolvarek_desktop::commands
