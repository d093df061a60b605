#include "services/session_stats/stats_sql.h"

#include <algorithm>

#include "domain/money.h"

namespace tolvarek_desktop::services::session_stats {

std::string session_datetime_sql(std::string_view alias) {
  std::string out(SESSION_DATETIME_SQL);
  const std::string from = "s.date_start";
  const std::string to = std::string(alias) + ".date_start";
  for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
    out.replace(at, from.size(), to);
  }
  return out;
}

const std::string& revenue_minor_sql() {
  static const std::string sql = "COALESCE(SUM(CASE WHEN (" + std::string(kIsRevenue) + ") THEN " +
                                 std::string(kAmountMinor) + " ELSE 0 END), 0)";
  return sql;
}

const std::string& revenue_count_sql() {
  static const std::string sql = "COALESCE(SUM(CASE WHEN (" + std::string(kIsRevenue) + ") THEN 1 ELSE 0 END), 0)";
  return sql;
}

const std::string& unpaid_count_sql() {
  static const std::string sql = "COALESCE(SUM(CASE WHEN (" + std::string(kIsUnpaid) + ") THEN 1 ELSE 0 END), 0)";
  return sql;
}

std::string period_condition(int first_param) {
  const std::string date = "date(" + std::string(SESSION_DATETIME_SQL) + ")";
  return " AND " + date + " >= date(?" + std::to_string(first_param) + ") AND " + date + " <= date(?" +
         std::to_string(first_param + 1) + ")";
}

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
  for (std::uint32_t i = 0; i < decimals.value(); ++i) scale *= 10.0;
  return scale;
}

std::uint64_t count_column(const db::Statement& st, int col) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.column_int64(col)));
}

}  // namespace tolvarek_desktop::services::session_stats
