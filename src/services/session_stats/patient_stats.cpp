// The clinical statistics: patient flow and engagement, therapy duration, and the status and
// modality shares of a period.
#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>

#include "database/row_reads.h"
#include "services/session_stats/session_stats.h"

namespace tolvarek_desktop::services::session_stats {

namespace {

// Ends inside an open WHERE clause, so callers append further tests starting with AND, or a GROUP
// BY. The join leaves out the sessions of soft-deleted patients, and the added conditions rely on
// the aliases `s` and `p`.
constexpr std::string_view kPatientSessions =
    "FROM session s\nINNER JOIN patient p ON p.id = s.patient_id\nWHERE p.deleted_at IS NULL";

// The statement must hold the period's placeholders, from ?1 on, exactly when the period applies,
// since only then are they bound. A bare COUNT yields one row even over an empty table, so a
// missing row is treated as an error and not as zero.
std::uint64_t single_count(db::Connection& conn, const std::string& sql, const StatsPeriod& period) {
  auto st = conn.prepare(sql);
  if (period.applies()) bind_period(st, period, 1);
  if (!st.step()) throw db::SqlError::no_rows();
  return count_column(st, 0);
}

// Seconds of a "%Y-%m-%d %H:%M:%S" wall-clock time on a zone-less scale: differences are whole
// calendar spans, whatever the clock changes in between.
std::int64_t wall_seconds(const domain::LocalDateTime& t) {
  const std::chrono::sys_days day{std::chrono::year_month_day{std::chrono::year{t.date.year},
                                                              std::chrono::month{static_cast<unsigned>(t.date.month)},
                                                              std::chrono::day{static_cast<unsigned>(t.date.day)}}};
  // The day count is widened to 64 bits before the multiplication, which would overflow 32 bits
  // for present-day dates. For example, 1970-01-02 01:00:00 gives 1 * 86400 + 3600 = 90000.
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Needs an ascending, non-empty list: with n = 0 the index n / 2 - 1 would wrap around. {3, 7, 9}
// gives the element at index 1, 7; {10, 20, 40, 50} gives (20 + 40) / 2 = 30.
double median_of(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// Shares of a grouped count (the group in column `group_column`, its size in "count"), in the
// statement's order (largest first).
template <typename Stat>
std::vector<Stat> shares(db::Statement& st, const char* group_column) {
  const auto [group, count] = db::column_indexes(st, group_column, "count");
  std::vector<Stat> out;
  std::uint64_t total = 0;
  while (st.step()) {
    Stat stat;
    stat.count = count_column(st, count);
    // The label's field differs between the result types. The choice is made at compile time, so
    // the branch naming a field the type lacks is not instantiated.
    if constexpr (requires { stat.group; }) {
      stat.group = st.column_text(group);
    } else {
      stat.modality = st.column_text(group);
    }
    total += stat.count;
    out.push_back(std::move(stat));
  }
  // A second pass is needed because the total is known only after the last row. Counts of 6, 3 and
  // 1 give a total of 10 and shares of 60, 30 and 10 percent.
  for (auto& stat : out) {
    stat.percentage = total != 0 ? static_cast<double>(stat.count) / static_cast<double>(total) * 100.0 : 0.0;
  }
  return out;
}

}  // namespace

// Counts patients, not sessions, and only completed sessions matter. Without a period there is no
// "before", so each patient with a completed session counts as new and the returning figure is
// left as constructed.
tolvarek_types::PatientFlow query_patient_flow(db::Connection& conn, const StatsPeriod& period) {
  tolvarek_types::PatientFlow out;
  if (!period.applies()) {
    static const std::string sql = "SELECT COUNT(DISTINCT s.patient_id) AS active_patients, 0 AS returning_patients\n" +
                                   std::string(kPatientSessions) + "\nAND s.status = 'completed'";
    out.new_patients = single_count(conn, sql, period);
    return out;
  }
  // A patient seen in the period is returning when a completed session of theirs lies before it.
  static const std::string sql =
      "SELECT COALESCE(SUM(CASE WHEN is_returning THEN 0 ELSE 1 END), 0) AS new_patients,\n"
      "COALESCE(SUM(CASE WHEN is_returning THEN 1 ELSE 0 END), 0) AS returning_patients\n"
      "FROM (SELECT a.patient_id, EXISTS (SELECT 1 FROM session sp WHERE sp.patient_id = a.patient_id\n"
      "AND sp.status = 'completed' AND date(" +
      session_datetime_sql("sp") +
      ") < date(?1)) AS is_returning\n"
      "FROM (SELECT s.patient_id " +
      std::string(kPatientSessions) + "\nAND s.status = 'completed'" + period_condition(1) +
      "\nGROUP BY s.patient_id) a)";
  // The inner query gives one row per patient seen in the period, and EXISTS then looks through
  // that patient's whole history. For April, completed sessions on 2 March and 10 April make a
  // returning patient; 10 and 20 April alone make a new one. The placeholder ?1 serves both the
  // period's condition and the "before" test, so a single bind covers them.
  auto st = conn.prepare(sql);
  bind_period(st, period, 1);
  if (!st.step()) throw db::SqlError::no_rows();
  const auto [new_patients, returning_patients] = db::column_indexes(st, "new_patients", "returning_patients");
  out.new_patients = count_column(st, new_patients);
  out.returning_patients = count_column(st, returning_patients);
  return out;
}

// The total changes meaning with the period: with one, it covers patients having at least one
// session in it, even a cancelled one; without one, it covers all patients not deleted, including
// those who never had a session. In both cases `session_counts` holds only counts of 1 or more.
EngagementRows query_engagement_rows(db::Connection& conn, const StatsPeriod& period) {
  EngagementRows out;
  const std::string grouped_counts =
      "SELECT s.patient_id, SUM(CASE WHEN s.status != 'cancelled' THEN 1 ELSE 0 END) AS session_count\n" +
      std::string(kPatientSessions);
  if (period.applies()) {
    // One pass over the period's sessions, one row per patient seen in it: the patients
    // considered, those whose sessions there are all cancelled, and the others' counts.
    auto st = conn.prepare(grouped_counts + period_condition(1) + "\nGROUP BY s.patient_id");
    bind_period(st, period, 1);
    const int counted = st.column_index("session_count");
    while (st.step()) {
      ++out.total_patients;
      // Two cancelled sessions give 0 here and count the patient as having none; one cancelled and
      // two completed give 2.
      const std::uint64_t active = count_column(st, counted);
      if (active == 0) {
        ++out.zero_session_patients;
      } else {
        out.session_counts.push_back(active);
      }
    }
    return out;
  }
  out.total_patients = single_count(conn, "SELECT COUNT(*) FROM patient p WHERE p.deleted_at IS NULL", period);
  // Needs its own query, because the grouped statement below filters cancelled sessions out first
  // and so returns no row for these patients.
  out.zero_session_patients =
      single_count(conn,
                   "SELECT COUNT(*) FROM patient p WHERE p.deleted_at IS NULL AND NOT EXISTS "
                   "(SELECT 1 FROM session s0 WHERE s0.patient_id = p.id AND s0.status != 'cancelled')",
                   period);
  auto st = conn.prepare("SELECT s.patient_id, COUNT(*) AS session_count\n" + std::string(kPatientSessions) +
                         "\nAND s.status != 'cancelled'\nGROUP BY s.patient_id");
  const int counted = st.column_index("session_count");
  while (st.step()) out.session_counts.push_back(count_column(st, counted));
  return out;
}

// The thresholds are strict and cumulative: a count of 12 raises the figures above 3, 5 and 10 but
// not 20, and a count of exactly 3 raises none of them.
tolvarek_types::PatientEngagement summarize_engagement(const EngagementRows& rows) {
  tolvarek_types::PatientEngagement out;
  out.total_patients = rows.total_patients;
  out.zero_session_patients = rows.zero_session_patients;
  // The values are unsigned, so the comparison keeps the subtraction from wrapping to a huge
  // number.
  out.total_active_patients =
      rows.total_patients > rows.zero_session_patients ? rows.total_patients - rows.zero_session_patients : 0;
  for (const std::uint64_t n : rows.session_counts) {
    if (n == 1) ++out.single_session_patients;
    if (n > 3) ++out.above_3_sessions;
    if (n > 5) ++out.above_5_sessions;
    if (n > 10) ++out.above_10_sessions;
    if (n > 20) ++out.above_20_sessions;
  }
  return out;
}

// A single session has no duration, hence the minimum of two. No period is applied here;
// `compute_therapy_duration_stats` does that on the last session. COUNT(*) includes sessions with
// an unreadable start, while MIN and MAX skip them.
std::vector<TherapyRow> query_therapy_rows(db::Connection& conn) {
  static const std::string sql =
      "SELECT s.patient_id, COUNT(*) AS session_count, MIN(" + std::string(SESSION_DATETIME_SQL) +
      ") AS first_session, MAX(" + std::string(SESSION_DATETIME_SQL) + ") AS last_session\n" +
      std::string(kPatientSessions) + "\nAND s.status = 'completed'\nGROUP BY s.patient_id\nHAVING COUNT(*) >= 2";
  auto st = conn.prepare(sql);
  const auto [count, first, last] = db::column_indexes(st, "session_count", "first_session", "last_session");
  std::vector<TherapyRow> out;
  while (st.step()) {
    // A patient whose starts are all unreadable has neither bound; the row is skipped later
    // instead of failing the whole statistic.
    TherapyRow row;
    row.session_count = st.column_int64(count);
    if (!st.column_is_null(first)) row.first_session = st.column_text(first);
    if (!st.column_is_null(last)) row.last_session = st.column_text(last);
    out.push_back(std::move(row));
  }
  return out;
}

// A therapy belongs to the range by the day of its last session, both ends included, and then
// counts with its full length, even the part before the range.
tolvarek_types::TherapyDurationStats compute_therapy_duration_stats(const std::vector<TherapyRow>& rows,
                                                                    const std::optional<std::string>& date_from,
                                                                    const std::optional<std::string>& date_to) {
  std::vector<double> days;
  std::vector<double> sessions;
  for (const auto& row : rows) {
    if (!row.first_session || !row.last_session) continue;
    const auto first = domain::parse_blank_seconds(*row.first_session);
    const auto last = domain::parse_blank_seconds(*row.last_session);
    if (!first || !last) continue;
    const std::string last_day = domain::format_date(last->date);
    // Dates are compared as text, which is right only while the bounds have the same fixed-width,
    // year-first form as `format_date` returns.
    if (date_from && last_day < *date_from) continue;
    if (date_to && last_day > *date_to) continue;
    // Whole elapsed days, the remainder cut off: from the 1st at 10:00 to the 8th at 09:00 is
    // 601200 seconds, which gives 6 and not 7.
    const std::int64_t span = (wall_seconds(*last) - wall_seconds(*first)) / 86400;
    days.push_back(static_cast<double>(std::max<std::int64_t>(0, span)));
    sessions.push_back(static_cast<double>(std::max<std::int64_t>(0, row.session_count)));
  }
  tolvarek_types::TherapyDurationStats out;
  // Must come before the averages, `front()`, `back()` and `median_of`, none of which works on an
  // empty list.
  if (days.empty()) return out;
  // Each list is sorted on its own, so from here on the same index no longer means the same
  // patient. Only figures over a whole list may be taken from them.
  std::sort(days.begin(), days.end());
  std::sort(sessions.begin(), sessions.end());
  const double n = static_cast<double>(days.size());
  out.sample_size = days.size();
  out.avg_days = std::accumulate(days.begin(), days.end(), 0.0) / n;
  out.min_days = static_cast<std::uint64_t>(days.front());
  out.max_days = static_cast<std::uint64_t>(days.back());
  out.median_days = median_of(days);
  out.avg_sessions = std::accumulate(sessions.begin(), sessions.end(), 0.0) / n;
  out.min_sessions = static_cast<std::uint64_t>(sessions.front());
  out.max_sessions = static_cast<std::uint64_t>(sessions.back());
  out.median_sessions = median_of(sessions);
  return out;
}

std::vector<tolvarek_types::SessionStatusGroupStat> query_session_status_stats(db::Connection& conn,
                                                                               const StatsPeriod& period) {
  // Whatever is neither completed nor to do, a missing status included, falls into the last group,
  // so the shares cover all the sessions selected.
  static const std::string sql =
      "SELECT CASE WHEN s.status = 'completed' THEN 'completed' WHEN s.status = 'to_do' THEN 'to_do' "
      "ELSE 'cancelled_no_show' END AS grp, COUNT(*) AS count\n" +
      std::string(kPatientSessions) + period_condition(1) + "\nGROUP BY grp\nORDER BY count DESC";
  auto st = conn.prepare(sql);
  // Bound without asking `applies()`, unlike in `single_count`, because this fixed statement
  // contains the period's condition in every case.
  bind_period(st, period, 1);
  return shares<tolvarek_types::SessionStatusGroupStat>(st, "grp");
}

std::vector<tolvarek_types::SessionModalityStat> query_session_modality_stats(db::Connection& conn,
                                                                              const StatsPeriod& period) {
  // Grouped by the expression, not the alias, which SQLite would read as the stored column and so
  // split the sessions without a modality from the in-person ones.
  static const std::string sql = "SELECT COALESCE(s.modality, 'in_person') AS modality, COUNT(*) AS count\n" +
                                 std::string(kPatientSessions) + period_condition(1) +
                                 "\nGROUP BY COALESCE(s.modality, 'in_person')\nORDER BY count DESC";
  auto st = conn.prepare(sql);
  bind_period(st, period, 1);
  // The column name must match the statement's alias. Groups of equal size come in no fixed order,
  // since the statement sorts by count alone.
  return shares<tolvarek_types::SessionModalityStat>(st, "modality");
}

}  // namespace tolvarek_desktop::services::session_stats
