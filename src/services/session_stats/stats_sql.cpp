/*
 * Builds the SQL fragments that the statistics statements share, and the small helpers that bind
 * and read them. The condition builders return text over session `s` and tariff `t`, and the count
 * builders wrap those same conditions in a sum of ones and zeros, so a filter and a count follow
 * one rule. A fragment only names its parameter numbers: the caller must bind now and the period
 * bounds at those same numbers.
 */
#include "services/session_stats/stats_sql.h"

#include <algorithm>

#include "domain/money.h"
#include "services/sessions/entry.h"

namespace tolvarek_desktop::services::session_stats {

std::string session_datetime_sql(std::string_view alias) { return db::session_start_of(alias); }

std::string held_condition_sql(int now_param) { return held_session_sql(now_param); }

namespace {

// What "unpaid" adds to "held".
std::string unpaid_beyond_held_sql() { return amount_minor_sql() + " > 0 AND " + std::string(kNotPaid); }

}  // namespace

std::string unpaid_condition_sql(int now_param) {
  return "(" + held_condition_sql(now_param) + " AND " + unpaid_beyond_held_sql() + ")";
}

std::string unpaid_kind_sql() { return "(" + held_kind_sql() + " AND " + unpaid_beyond_held_sql() + ")"; }

std::string to_bill_condition_sql(int now_param) {
  return "(" + sessions::billable_session_sql(now_param) + " AND COALESCE(s.billing_status, 'pending') = 'pending')";
}

std::string stats_now_text(std::chrono::system_clock::time_point now) { return held_now_text(now); }

std::string amount_minor_sql(std::string_view fallback) { return session_amount_minor_sql(fallback); }

// SUM over no rows is NULL, so the outer COALESCE turns an empty selection into 0. The text has no
// parameter, so it is built once on the first call and the reference stays valid afterwards.
const std::string& revenue_minor_sql() {
  static const std::string sql =
      "COALESCE(SUM(CASE WHEN (" + std::string(kIsRevenue) + ") THEN " + amount_minor_sql() + " ELSE 0 END), 0)";
  return sql;
}

const std::string& revenue_count_sql() {
  static const std::string sql = "COALESCE(SUM(CASE WHEN (" + std::string(kIsRevenue) + ") THEN 1 ELSE 0 END), 0)";
  return sql;
}

// A condition that comes out NULL takes the ELSE branch and adds 0.
std::string held_count_sql(int now_param) {
  return "COALESCE(SUM(CASE WHEN " + held_condition_sql(now_param) + " THEN 1 ELSE 0 END), 0)";
}

std::string unpaid_count_sql(int now_param) {
  return "COALESCE(SUM(CASE WHEN (" + unpaid_condition_sql(now_param) + ") THEN 1 ELSE 0 END), 0)";
}

// The text opens with AND, so it has to follow an existing WHERE condition, such as the one that
// ends `kRevenueRows`.
std::string period_condition(int first_param) {
  // BETWEEN reads the start once per row where two comparisons would read it twice; both ends
  // stay inclusive and a NULL date still fails.
  return " AND date(" + std::string(SESSION_DATETIME_SQL) + ") BETWEEN date(?" + std::to_string(first_param) +
         ") AND date(?" + std::to_string(first_param + 1) + ")";
}

// Call it only when `period.applies()` is true, as both optionals are read unchecked. A
// `first_param` of 2 fills ?2 and ?3, the pair `period_condition(2)` names.
void bind_period(db::Statement& st, const StatsPeriod& period, int first_param) {
  st.bind(first_param, std::string_view(*period.from));
  st.bind(first_param + 1, std::string_view(*period.to));
}

Checked<std::uint32_t> currency_decimals(std::string_view code) {
  auto currency = domain::Currency::from_code(code);
  if (!currency) return ServiceError::internal_op("session_stats", "unknown currency: " + std::string(code));
  return static_cast<std::uint32_t>(currency.value().decimals());
}

Checked<double> currency_scale(std::string_view code) {
  auto decimals = currency_decimals(code);
  if (!decimals) return decimals.error();
  double scale = 1.0;
  // Two decimals give 1 * 10 * 10 = 100, so 12345 minor units stand for 123.45; with no decimals
  // the loop does not run and the scale stays 1.
  for (std::uint32_t i = 0; i < decimals.value(); ++i) scale *= 10.0;
  return scale;
}

// The clamp comes before the cast: -1 cast directly would become the largest 64-bit count.
std::uint64_t count_column(const db::Statement& st, int col) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.column_int64(col)));
}

}  // namespace tolvarek_desktop::services::session_stats
