// The figures that describe the practice today: the dashboard counters, the latest activity and
// the no-show months.
#include <chrono>
#include <string>

#include "database/row_reads.h"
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

namespace {

// A start's local date is never before the date its text begins with, and at most a few days
// after it (SQLite reads a day past the month's end or the hour 24 forward). So the sessions
// whose start falls in a span of dates are among those whose text sorts from four days before
// the span to its end: a range of the start's index, which the exact test then filters.
constexpr std::string_view kStartTextFrom = "s.date_start >= date(?1, '-4 days')";

}  // namespace

const DashboardSql& dashboard_sql() {
  static const DashboardSql sql = [] {
    const std::string date = "date(" + std::string(SESSION_DATETIME_SQL) + ")";
    DashboardSql out;
    out.week = "SELECT COUNT(*)\nFROM session s\nWHERE " + std::string(kStartTextFrom) +
               " AND s.date_start < date(?2, '+1 day')\nAND " + date + " >= ?1 AND " + date + " <= ?2";
    // The groups of session_stats_count stand for their sessions: the sign of an amount for the
    // amount, the rule comparing it with 0 only.
    out.kept = "SELECT COALESCE(SUM(CASE WHEN " + unpaid_kind_sql() +
               " THEN s.n ELSE 0 END), 0)\nFROM (SELECT status, payment_status, amount_sign AS billed_amount_minor, "
               "NULL AS tariff_amount_minor, tariff_id, n FROM session_stats_count WHERE alive = 1) s\nLEFT JOIN "
               "tariff t ON t.id = s.tariff_id";
    out.ahead = "SELECT COUNT(*)\n" + std::string(kRevenueRows) + "\nAND " + std::string(kStartTextFrom) + " AND NOT " +
                held_started_sql(1) + " AND " + unpaid_kind_sql();
    return out;
  }();
  return sql;
}

tolvarek_types::DashboardStats query_dashboard_stats(db::Connection& conn, std::string_view week_start,
                                                     std::string_view week_end, std::string_view now,
                                                     SearchReadiness readiness) {
  const DashboardSql& sql = dashboard_sql();
  tolvarek_types::DashboardStats out;
  out.total_patients = single_count(conn, "SELECT COUNT(*) FROM patient WHERE deleted_at IS NULL");
  out.sessions_this_week = single_count(conn, sql.week, {week_start, week_end});
  // "Now" is bound from the application's clock rather than read by SQLite, so that one clock
  // decides the day everywhere.
  const std::uint64_t kept = single_count(conn, sql.kept);
  const std::uint64_t ahead = single_count(conn, sql.ahead, {now});
  out.unpaid_sessions = kept > ahead ? kept - ahead : 0;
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
      "SELECT COALESCE(SUM(CASE WHEN s.status = 'no_show' THEN 1 ELSE 0 END), 0) AS no_show_count,\n"
      "COALESCE(SUM(CASE WHEN s.status IN ('completed', 'no_show') THEN 1 ELSE 0 END), 0) AS total_count\n"
      "FROM session s\nINNER JOIN patient p ON p.id = s.patient_id\nWHERE p.deleted_at IS NULL" +
      period_condition(1);
  const std::chrono::year_month ym{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
  const domain::CivilDate first{year, month, 1};
  const domain::CivilDate last = as_civil(std::chrono::year_month_day{ym / std::chrono::last});
  auto st = conn.prepare(sql);
  bind_period(st, StatsPeriod{domain::format_date(first), domain::format_date(last)}, 1);
  if (!st.step()) throw db::SqlError::no_rows();
  tolvarek_types::NoShowPeriodStats out;
  const auto [no_show, total] = db::column_indexes(st, "no_show_count", "total_count");
  out.no_show_count = count_column(st, no_show);
  out.total_count = count_column(st, total);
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
