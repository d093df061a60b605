#pragma once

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

// The statistics use cases over the open vault: each checks its dates, then runs its statistic
// with one pooled connection on the blocking pool. "Today" always comes from the clock given.
namespace tolvarek_desktop::services::session_stats {

// Two dates as the page sends them, absent or "YYYY-MM-DD" with blanks around allowed.
struct DateRangeInput {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// A date argument trimmed and written again as "YYYY-MM-DD"; ValidationError
// "{field} must be YYYY-MM-DD" (no log) when it is not exactly a calendar date.
Checked<std::optional<std::string>> read_stats_date(const std::optional<std::string>& value, std::string_view field);
// "date_from", then "date_to"; with `check_order`, a start after the end is
// "[date_from] must be before or equal to date_to".
Checked<StatsPeriod> read_period(const DateRangeInput& input, bool check_order);

Checked<tolvarek_types::DashboardStats> get_dashboard_stats(const db::Database& db, SearchReadiness readiness,
                                                            const domain::Clock& clock);
Checked<std::optional<std::string>> get_latest_activity_date(const db::Database& db, const domain::Clock& clock);
Checked<tolvarek_types::NoShowStats> get_no_show_stats(const db::Database& db, const domain::Clock& clock);

Checked<std::vector<tolvarek_types::FinancialSummary>> get_financial_summary(const db::Database& db,
                                                                             const DateRangeInput& period,
                                                                             const DateRangeInput& comparison,
                                                                             const domain::Clock& clock);
// `granularity` is trimmed and must then be one of the five names exactly ("granularity is
// invalid").
Checked<std::vector<tolvarek_types::RevenueBucket>> get_revenue_buckets(const db::Database& db,
                                                                        const DateRangeInput& period,
                                                                        std::string_view granularity,
                                                                        const DateRangeInput& comparison,
                                                                        const domain::Clock& clock);
Checked<std::vector<tolvarek_types::RevenueByTariff>> get_revenue_by_tariff(const db::Database& db,
                                                                            const DateRangeInput& period);

Checked<tolvarek_types::PatientEngagement> get_patient_engagement(const db::Database& db, const DateRangeInput& period);
Checked<tolvarek_types::PatientFlow> get_patient_flow(const db::Database& db, const DateRangeInput& period);
Checked<tolvarek_types::TherapyDurationStats> get_therapy_duration_stats(const db::Database& db,
                                                                         const DateRangeInput& period);
Checked<std::vector<tolvarek_types::SessionStatusGroupStat>> get_session_status_stats(const db::Database& db,
                                                                                      std::string_view date_from,
                                                                                      std::string_view date_to);
Checked<std::vector<tolvarek_types::SessionModalityStat>> get_session_modality_stats(const db::Database& db,
                                                                                     std::string_view date_from,
                                                                                     std::string_view date_to);

// The billing figures of the patient file, over this calendar year (the year the patient lists
// count quotas in).
Checked<tolvarek_types::PatientBillingSummary> get_patient_billing_summary(const db::Database& db,
                                                                           std::int64_t patient_id,
                                                                           const domain::Clock& clock);

}  // namespace tolvarek_desktop::services::session_stats
