/*
 * Turns raw inputs into checked values and runs one statistics query for each request on a
 * database connection. Functions that take dates validate them first and return the first error,
 * so bad input never reaches `with_connection`. Those that depend on the current time read the
 * clock once and hand the query a fixed local text or date. The lambdas own the values they
 * capture, and the figures themselves are computed by the `query_`, `summarize_` and `compute_`
 * functions.
 */
#include "services/session_stats/stats_service.h"

#include <chrono>
#include <utility>

#include "domain/text.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/session_stats/session_stats.h"
#include "services/sessions/entry.h"

namespace tolvarek_desktop::services::session_stats {

namespace {

using namespace tolvarek_types;

// The dates of a range under the names its messages use.
Checked<StatsPeriod> read_named_period(const DateRangeInput& input, std::string_view from_field,
                                       std::string_view to_field) {
  // The start is read first, so when both dates are bad the error names the start.
  auto from = read_stats_date(input.from, from_field);
  if (!from) return from.error();
  auto to = read_stats_date(input.to, to_field);
  if (!to) return to.error();
  // A missing bound is no error and stays empty; the queries decide what a period with one bound
  // means.
  return StatsPeriod{std::move(from.value()), std::move(to.value())};
}

// The separate field names let a caller tell a bad comparison date from a bad date of the main
// period.
Checked<StatsPeriod> read_comparison(const DateRangeInput& input) {
  return read_named_period(input, "comparison_from", "comparison_to");
}

}  // namespace

// An absent value succeeds with an empty optional, while a present one, even an empty text, has to
// get through the parser.
Checked<std::optional<std::string>> read_stats_date(const std::optional<std::string>& value, std::string_view field) {
  if (!value) return std::optional<std::string>();
  auto date = sessions::parse_date_input(*value, field);
  if (!date) return date.error();
  // Writing the parsed date back gives one canonical form, which the order check in `read_period`
  // compares as plain text.
  return std::optional<std::string>(domain::format_date(date.value()));
}

// `check_order` is set for the revenue and patient flow figures. The engagement, therapy, status
// and modality figures pass false, so a reversed range reaches their queries as given.
Checked<StatsPeriod> read_period(const DateRangeInput& input, bool check_order) {
  auto period = read_named_period(input, "date_from", "date_to");
  if (!period) return period;
  // Canonical texts order as their dates do.
  if (check_order && period.value().applies() && *period.value().from > *period.value().to) {
    // Only a start after the end is refused: "2025-03-01" to "2025-03-01" passes as a one-day
    // period. `applies` is tested first because the comparison dereferences both bounds.
    return ServiceError::validation_field("date_from", "must be before or equal to date_to");
  }
  return period;
}

Checked<DashboardStats> get_dashboard_stats(const db::Database& db, SearchReadiness readiness,
                                            const domain::Clock& clock) {
  // One reading of the clock gives both the week and `now`. Two readings around midnight on Sunday
  // could pair the old week with a time in the new one.
  const auto at = clock.now();
  const auto [monday, sunday] = week_of(domain::local_date(at));
  return with_connection<DashboardStats>(
      "get_dashboard_stats", db,
      [week_start = domain::format_date(monday), week_end = domain::format_date(sunday), now = stats_now_text(at),
       readiness](db::Connection& conn) -> Checked<DashboardStats> {
        return query_dashboard_stats(conn, week_start, week_end, now, readiness);
      });
}

Checked<std::optional<std::string>> get_latest_activity_date(const db::Database& db, const domain::Clock& clock) {
  return with_connection<std::optional<std::string>>(
      "get_latest_activity_date", db,
      [now = stats_now_text(clock.now())](db::Connection& conn) -> Checked<std::optional<std::string>> {
        // An empty optional is a successful answer here, meaning that no session qualifies, and is
        // distinct from an error.
        return query_latest_activity_date(conn, now);
      });
}

Checked<NoShowStats> get_no_show_stats(const db::Database& db, const domain::Clock& clock) {
  // Only the local date is captured, as the no-show figures are counted by calendar month and need
  // no time of day.
  return with_connection<NoShowStats>(
      "get_no_show_stats", db, [today = domain::local_date(clock.now())](db::Connection& conn) -> Checked<NoShowStats> {
        return query_no_show_stats(conn, today);
      });
}

Checked<std::vector<FinancialSummary>> get_financial_summary(const db::Database& db, const DateRangeInput& period,
                                                             const DateRangeInput& comparison,
                                                             const domain::Clock& clock) {
  using List = std::vector<FinancialSummary>;
  // Both ranges are checked before a connection is asked for, the main one first, so its error
  // wins when both are bad.
  auto main = read_period(period, true);
  if (!main) return main.error();
  auto compared = read_comparison(comparison);
  if (!compared) return compared.error();
  return with_connection<List>(
      "get_financial_summary", db,
      [main = std::move(main.value()), compared = std::move(compared.value()), now = stats_now_text(clock.now())](
          db::Connection& conn) -> Checked<List> { return query_financial_summary(conn, main, compared, now); });
}

Checked<std::vector<RevenueBucket>> get_revenue_buckets(const db::Database& db, const DateRangeInput& period,
                                                        std::string_view granularity, const DateRangeInput& comparison,
                                                        const domain::Clock& clock) {
  using List = std::vector<RevenueBucket>;
  auto main = read_period(period, true);
  if (!main) return main.error();
  // Blanks around the name are tolerated, but its case still has to match. The checks run in the
  // order period, granularity, comparison, and the first failure is the one returned.
  const auto named = granularity_named(domain::text::trim(granularity));
  if (!named) return ServiceError::validation("granularity is invalid");
  auto compared = read_comparison(comparison);
  if (!compared) return compared.error();
  return with_connection<List>("get_revenue_buckets", db,
                               [main = std::move(main.value()), g = *named, compared = std::move(compared.value()),
                                now = stats_now_text(clock.now())](db::Connection& conn) -> Checked<List> {
                                 return query_revenue_buckets(conn, main, g, compared, now);
                               });
}

// Takes no clock, because its session count doesn't depend on `now`, unlike the held counts of the
// other revenue figures.
Checked<std::vector<RevenueByTariff>> get_revenue_by_tariff(const db::Database& db, const DateRangeInput& period) {
  using List = std::vector<RevenueByTariff>;
  auto main = read_period(period, true);
  if (!main) return main.error();
  return with_connection<List>("get_revenue_by_tariff", db,
                               [main = std::move(main.value())](db::Connection& conn) -> Checked<List> {
                                 return query_revenue_by_tariff(conn, main);
                               });
}

Checked<PatientEngagement> get_patient_engagement(const db::Database& db, const DateRangeInput& period) {
  auto main = read_period(period, false);
  if (!main) return main.error();
  return with_connection<PatientEngagement>(
      "get_patient_engagement", db,
      [main = std::move(main.value())](db::Connection& conn) -> Checked<PatientEngagement> {
        // The query only gathers counts per patient; the summary is then computed from them
        // without the connection.
        return summarize_engagement(query_engagement_rows(conn, main));
      });
}

Checked<PatientFlow> get_patient_flow(const db::Database& db, const DateRangeInput& period) {
  auto main = read_period(period, true);
  if (!main) return main.error();
  return with_connection<PatientFlow>("get_patient_flow", db,
                                      [main = std::move(main.value())](db::Connection& conn) -> Checked<PatientFlow> {
                                        return query_patient_flow(conn, main);
                                      });
}

Checked<TherapyDurationStats> get_therapy_duration_stats(const db::Database& db, const DateRangeInput& period) {
  auto main = read_period(period, false);
  if (!main) return main.error();
  return with_connection<TherapyDurationStats>(
      "get_therapy_duration_stats", db,
      [main = std::move(main.value())](db::Connection& conn) -> Checked<TherapyDurationStats> {
        // The query takes no period and reads the therapies of all patients; the bounds are
        // applied afterwards in memory. They are passed separately because each one also works
        // alone, which a `StatsPeriod` used as a whole would not express.
        return compute_therapy_duration_stats(query_therapy_rows(conn), main.from, main.to);
      });
}

Checked<std::vector<SessionStatusGroupStat>> get_session_status_stats(const db::Database& db,
                                                                      std::string_view date_from,
                                                                      std::string_view date_to) {
  using List = std::vector<SessionStatusGroupStat>;
  // Both texts become present optionals, so neither bound can be left out: an empty text goes to
  // the date parser instead of meaning "no bound".
  auto main = read_period({std::string(date_from), std::string(date_to)}, false);
  if (!main) return main.error();
  return with_connection<List>("get_session_status_stats", db,
                               [main = std::move(main.value())](db::Connection& conn) -> Checked<List> {
                                 return query_session_status_stats(conn, main);
                               });
}

Checked<std::vector<SessionModalityStat>> get_session_modality_stats(const db::Database& db, std::string_view date_from,
                                                                     std::string_view date_to) {
  using List = std::vector<SessionModalityStat>;
  // As for the status figures, both bounds are always present and their order is not checked.
  auto main = read_period({std::string(date_from), std::string(date_to)}, false);
  if (!main) return main.error();
  return with_connection<List>("get_session_modality_stats", db,
                               [main = std::move(main.value())](db::Connection& conn) -> Checked<List> {
                                 return query_session_modality_stats(conn, main);
                               });
}

Checked<PatientBillingSummary> get_patient_billing_summary(const db::Database& db, std::int64_t patient_id,
                                                           const domain::Clock& clock) {
  // The year and `now` come from the same instant, so they cannot disagree at the turn of the
  // year.
  const auto at = clock.now();
  const std::string year = year_text(local_calendar_year(at));
  return with_connection<PatientBillingSummary>(
      "get_patient_billing_summary", db,
      [patient_id, year, now = stats_now_text(at)](db::Connection& conn) -> Checked<PatientBillingSummary> {
        // Any instant in local year 2025 gives "2025-01-01" and "2025-12-31". The joined texts are
        // temporaries that live until the call returns, long enough for the views the query takes.
        // An unknown patient id makes the query throw, which `with_connection` turns into an
        // error.
        return query_patient_billing_summary(conn, patient_id, year + "-01-01", year + "-12-31", now);
      });
}

}  // namespace tolvarek_desktop::services::session_stats
