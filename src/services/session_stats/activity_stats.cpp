// The figures that describe the practice today: the dashboard counters, the latest activity and
// the no-show months.
#include <chrono>
#include <string>

#include "services/session_stats/session_stats.h"

namespace tolvarek_desktop::services::session_stats {

namespace {

std::uint64_t single_count(db::Connection& conn, const std::string& sql,
                           std::initializer_list<std::string_view> params = {}) {
  auto st = conn.prepare(sql);
  int index = 1;
  for (std::string_view p : params) st.bind(index++, p);
  if (!st.step()) throw db::SqlError::no_rows();
  return count_column(st, 0);
}

std::chrono::year_month_day as_ymd(const domain::CivilDate& d) {
  return std::chrono::year_month_day{std::chrono::year{d.year}, std::chrono::month{static_cast<unsigned>(d.month)},
                                     std::chrono::day{static_cast<unsigned>(d.day)}};
}

domain::CivilDate as_civil(const std::chrono::year_month_day& d) {
  return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
          static_cast<int>(static_cast<unsigned>(d.day()))};
}

}  // namespace

std::pair<domain::CivilDate, domain::CivilDate> week_of(const domain::CivilDate& today) {
  const std::chrono::sys_days day{as_ymd(today)};
  const unsigned since_monday = (std::chrono::weekday{day}.c_encoding() + 6) % 7;
  const auto monday = day - std::chrono::days{since_monday};
  return {as_civil(std::chrono::year_month_day{monday}),
          as_civil(std::chrono::year_month_day{monday + std::chrono::days{6}})};
}

tolvarek_types::DashboardStats query_dashboard_stats(db::Connection& conn, std::string_view week_start,
                                                     std::string_view week_end, std::string_view now,
                                                     SearchReadiness readiness) {
  const std::string date = "date(" + std::string(SESSION_DATETIME_SQL) + ")";
  static const std::string week_sql =
      "SELECT COUNT(*)\nFROM session s\nWHERE " + date + " >= ?1 AND " + date + " <= ?2";
  // "Now" is bound from the application's clock rather than read by SQLite, so that one clock
  // decides the day everywhere.
  static const std::string unpaid_sql = "SELECT " + unpaid_count_sql(1) + "\n" + std::string(kRevenueRows);
  tolvarek_types::DashboardStats out;
  out.total_patients = single_count(conn, "SELECT COUNT(*) FROM patient WHERE deleted_at IS NULL");
  out.sessions_this_week = single_count(conn, week_sql, {week_start, week_end});
  out.unpaid_sessions = single_count(conn, unpaid_sql, {now});
  out.indexing_ready = readiness.indexing_ready;
  out.embeddings_ready = readiness.embeddings_ready;
  return out;
}

std::optional<std::string> query_latest_activity_date(db::Connection& conn, std::string_view now) {
  static const std::string sql = "SELECT MAX(" + std::string(SESSION_DATETIME_SQL) + ")\n" + std::string(kRevenueRows) +
                                 "\nAND " + held_condition_sql(1);
  auto st = conn.prepare(sql);
  st.bind(1, now);
  if (!st.step() || st.column_is_null(0)) return std::nullopt;
  // The activity screen reads a date and a time joined by "T"; SQLite writes a blank there.
  std::string latest = st.column_text(0);
  if (latest.size() > 10 && latest[10] == ' ') latest[10] = 'T';
  return latest;
}

tolvarek_types::NoShowPeriodStats query_no_show_month(db::Connection& conn, int year, int month) {
  static constexpr std::string_view kMonthNames[] = {"Janvier",   "Février", "Mars",     "Avril",
                                                     "Mai",       "Juin",    "Juillet",  "Août",
                                                     "Septembre", "Octobre", "Novembre", "Décembre"};
  static const std::string sql =
      "SELECT COALESCE(SUM(CASE WHEN s.status = 'no_show' THEN 1 ELSE 0 END), 0),\n"
      "COALESCE(SUM(CASE WHEN s.status IN ('completed', 'no_show') THEN 1 ELSE 0 END), 0)\n"
      "FROM session s\nINNER JOIN patient p ON p.id = s.patient_id\nWHERE p.deleted_at IS NULL" +
      period_condition(1);
  const std::chrono::year_month ym{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
  const domain::CivilDate first{year, month, 1};
  const domain::CivilDate last = as_civil(std::chrono::year_month_day{ym / std::chrono::last});
  auto st = conn.prepare(sql);
  bind_period(st, StatsPeriod{domain::format_date(first), domain::format_date(last)}, 1);
  if (!st.step()) throw db::SqlError::no_rows();
  tolvarek_types::NoShowPeriodStats out;
  out.no_show_count = count_column(st, 0);
  out.total_count = count_column(st, 1);
  out.rate = out.total_count >= 1
                 ? static_cast<double>(out.no_show_count) / static_cast<double>(out.total_count) * 100.0
                 : 0.0;
  out.label = std::string(kMonthNames[month - 1]) + " " + std::to_string(year);
  return out;
}

tolvarek_types::NoShowStats query_no_show_stats(db::Connection& conn, const domain::CivilDate& today) {
  tolvarek_types::NoShowStats out;
  out.current = query_no_show_month(conn, today.year, today.month);
  out.previous_month = today.month == 1 ? query_no_show_month(conn, today.year - 1, 12)
                                        : query_no_show_month(conn, today.year, today.month - 1);
  out.previous_year = query_no_show_month(conn, today.year - 1, today.month);
  return out;
}

}  // namespace tolvarek_desktop::services::session_stats
