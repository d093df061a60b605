#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/service_error.h"
#include "services/session_stats/search_readiness.h"
#include "services/session_stats/stats_sql.h"
#include "types/patient.h"
#include "types/statistics.h"

// Practice statistics computed from the session table, read only, over one connection. Money is
// summed in minor units per session currency and divided by the currency's decimals at the end;
// periods are inclusive local dates of the session's start, applied only when both bounds are
// given. SQL failures throw db::SqlError; the callers' `with_connection` turns them into errors.
namespace tolvarek_desktop::services::session_stats {

// Money and insurer figures of one patient, over decimal amounts. `year_start` and `year_end`
// are the first and last day of the year ("2025-01-01", "2025-12-31"), inclusive; `now` as for
// the held sessions. The unpaid and to-bill figures have the meanings above; the invoiced
// amount and its unpaid part read the invoiced sessions. An id that names no patient throws
// SqlError: its quota cannot be read.
tolvarek_types::PatientBillingSummary query_patient_billing_summary(db::Connection& conn, std::int64_t patient_id,
                                                                    std::string_view year_start,
                                                                    std::string_view year_end, std::string_view now);

// One record per currency with a session in `period`; the comparison figures only when
// `comparison` applies and the currency has sessions there. The session counts are the held
// sessions as of `now` (`stats_now_text`), the average the revenue per held session.
Checked<std::vector<tolvarek_types::FinancialSummary>> query_financial_summary(db::Connection& conn,
                                                                               const StatsPeriod& period,
                                                                               const StatsPeriod& comparison,
                                                                               std::string_view now);

// How revenue buckets are keyed: weekday, week of the month, or month.
enum class Granularity { Week, Month, Quarter, Semester, Year };
// "week", "month", "quarter", "semester", "year" exactly; nothing for any other text.
std::optional<Granularity> granularity_named(std::string_view name);
// "Sun".."Sat" for a weekday key, "W{n}" for a week of the month, "Janv".."Déc" for a month.
std::string bucket_label(Granularity granularity, std::string_view key);

// Each bucket's session and unpaid counts have the financial summary's meaning.
Checked<std::vector<tolvarek_types::RevenueBucket>> query_revenue_buckets(db::Connection& conn,
                                                                          const StatsPeriod& period,
                                                                          Granularity granularity,
                                                                          const StatsPeriod& comparison,
                                                                          std::string_view now);

// Revenue per tariff and currency, largest first; paid sessions without a tariff form the group
// with id 0, "Unknown".
Checked<std::vector<tolvarek_types::RevenueByTariff>> query_revenue_by_tariff(db::Connection& conn,
                                                                              const StatsPeriod& period);

// (SearchReadiness: search_readiness.h.)

// The dashboard's statements, each costing the same whatever the vault's size:
// - `week`, the sessions starting in the week ?1..?2 ("YYYY-MM-DD"), a range of the start's index;
// - `kept`, the sessions that are unpaid once started, summed from session_stats_count (kept by
//   triggers; see database/migration.h);
// - `ahead`, those of them not started by ?1 (`stats_now_text`), a range of the start's index.
// The unpaid count is `kept` less `ahead`.
struct DashboardSql {
  std::string week;
  std::string kept;
  std::string ahead;
};
const DashboardSql& dashboard_sql();

// The home screen's counters. `week_start` and `week_end` are the Monday and Sunday of the
// current week ("YYYY-MM-DD"), `now` the local time (`stats_now_text`): the unpaid sessions
// are those of the finances view, over all time.
tolvarek_types::DashboardStats query_dashboard_stats(db::Connection& conn, std::string_view week_start,
                                                     std::string_view week_end, std::string_view now,
                                                     SearchReadiness readiness);
// The Monday and the Sunday of the local week holding `today`.
std::pair<domain::CivilDate, domain::CivilDate> week_of(const domain::CivilDate& today);

// The latest start of a session held by `now` of a patient not soft-deleted,
// "YYYY-MM-DDTHH:MM:SS"; nothing when there is none.
std::optional<std::string> query_latest_activity_date(db::Connection& conn, std::string_view now);

// No-shows of the month of `today`, of the month before and of that month a year earlier.
tolvarek_types::NoShowStats query_no_show_stats(db::Connection& conn, const domain::CivilDate& today);
tolvarek_types::NoShowPeriodStats query_no_show_month(db::Connection& conn, int year, int month);

tolvarek_types::PatientFlow query_patient_flow(db::Connection& conn, const StatsPeriod& period);

// Patients considered, those without a session that is not cancelled, and the count of such
// sessions of each patient who has some.
struct EngagementRows {
  std::uint64_t total_patients = 0;
  std::uint64_t zero_session_patients = 0;
  std::vector<std::uint64_t> session_counts;
};
EngagementRows query_engagement_rows(db::Connection& conn, const StatsPeriod& period);
tolvarek_types::PatientEngagement summarize_engagement(const EngagementRows& rows);

// One patient with at least two completed sessions: their number, and the first and last start
// ("%Y-%m-%d %H:%M:%S"; absent when no start of the patient reads).
struct TherapyRow {
  std::int64_t session_count = 0;
  std::optional<std::string> first_session;
  std::optional<std::string> last_session;
};
std::vector<TherapyRow> query_therapy_rows(db::Connection& conn);
// Each bound, alone or with the other, selects therapies by the date of their last session;
// rows whose starts do not read are left out.
tolvarek_types::TherapyDurationStats compute_therapy_duration_stats(const std::vector<TherapyRow>& rows,
                                                                    const std::optional<std::string>& date_from,
                                                                    const std::optional<std::string>& date_to);

// Sessions of the period by status group and by modality, largest count first. Both bounds are
// required here.
std::vector<tolvarek_types::SessionStatusGroupStat> query_session_status_stats(db::Connection& conn,
                                                                               const StatsPeriod& period);
std::vector<tolvarek_types::SessionModalityStat> query_session_modality_stats(db::Connection& conn,
                                                                              const StatsPeriod& period);

}  // namespace tolvarek_desktop::services::session_stats
