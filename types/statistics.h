/*
 * Describes the figures of the practice (patients, revenue, therapy length, no-shows, session
 * breakdowns) as plain structs, and pairs each struct with a `Record` specialization. The
 * specialization holds the record's name and a constexpr tuple that ties a text key to a pointer
 * to member, so generic code can walk a record without knowing its type. Nothing is computed here:
 * the figures arrive ready-made, and the structs keep no rule between their members. A new record
 * takes a struct, its specialization after it, and a line in the extern list at the end.
 */
#pragma once

// Statistics records, written for the dashboard and the activity screens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The reply of get_dashboard_stats.
struct DashboardStats {
  // The initializers matter for an instance that is filled step by step: what has not been set yet
  // reads as zero or false rather than as an indeterminate value.
  std::uint64_t total_patients = 0;
  std::uint64_t sessions_this_week = 0;
  std::uint64_t unpaid_sessions = 0;
  // The two readiness flags are independent members, so one can be true while the other is still
  // false.
  bool indexing_ready = false;
  bool embeddings_ready = false;
};
// The specialization has to follow the complete struct, because `&DashboardStats::total_patients`
// needs the member to be declared. It also has to come before any use that would instantiate
// `Record<DashboardStats>` from the primary template.
template <>
struct Record<DashboardStats> {
  static constexpr std::string_view name = "DashboardStats";
  // The tuple type is deduced from its entries, so adding one needs no other edit in this
  // declaration. Nothing ties the list to the struct, however: a member without an entry compiles
  // and is simply absent from `fields`. The keys are separate literals, so renaming a member in
  // C++ does not change its key.
  static constexpr auto fields = std::tuple{json::field("total_patients", &DashboardStats::total_patients),
                                            json::field("sessions_this_week", &DashboardStats::sessions_this_week),
                                            json::field("unpaid_sessions", &DashboardStats::unpaid_sessions),
                                            json::field("indexing_ready", &DashboardStats::indexing_ready),
                                            json::field("embeddings_ready", &DashboardStats::embeddings_ready)};
};

// One currency of the financial summary; the comparison figures are null without a comparison
// period.
struct FinancialSummary {
  // Identifies the record among its siblings: amounts in different currencies stand in different
  // records and cannot be added together.
  std::string currency;
  double total_revenue = 0.0;
  std::uint64_t session_count = 0;
  // A stored figure, not one derived on reading: changing `total_revenue` or `session_count` in an
  // instance leaves it as it was.
  double average_revenue_per_session = 0.0;
  std::uint64_t unpaid_session_count = 0;
  double lost_revenue_cancelled = 0.0;
  double lost_revenue_no_show_unpaid = 0.0;
  // Null and zero mean different things here. A comparison period that earned nothing can be
  // reported as 0.0, while null says that no period was compared, so test for presence before
  // computing a change. The unpaid and lost figures have no comparison counterpart.
  std::optional<double> comparison_total_revenue;
  std::optional<std::uint64_t> comparison_session_count;
  std::optional<double> comparison_average_revenue;
};
template <>
struct Record<FinancialSummary> {
  static constexpr std::string_view name = "FinancialSummary";
  // The entries follow the order of the struct members, which makes a forgotten one easy to spot
  // when the two are read side by side.
  static constexpr auto fields =
      std::tuple{json::field("currency", &FinancialSummary::currency),
                 json::field("total_revenue", &FinancialSummary::total_revenue),
                 json::field("session_count", &FinancialSummary::session_count),
                 json::field("average_revenue_per_session", &FinancialSummary::average_revenue_per_session),
                 json::field("unpaid_session_count", &FinancialSummary::unpaid_session_count),
                 json::field("lost_revenue_cancelled", &FinancialSummary::lost_revenue_cancelled),
                 json::field("lost_revenue_no_show_unpaid", &FinancialSummary::lost_revenue_no_show_unpaid),
                 json::field("comparison_total_revenue", &FinancialSummary::comparison_total_revenue),
                 json::field("comparison_session_count", &FinancialSummary::comparison_session_count),
                 json::field("comparison_average_revenue", &FinancialSummary::comparison_average_revenue)};
};

// Revenue of one bucket (day, week of month or month) in one currency.
struct RevenueBucket {
  // Display text for the bucket. The record does not say whether it stands for a day, a week or a
  // month, so the reader has to know which was asked for. A bucket with revenue in two currencies
  // takes two records with the same label, which makes label and currency together the key.
  std::string label;
  std::string currency;
  double revenue = 0.0;
  std::uint64_t session_count = 0;
  std::uint64_t unpaid_count = 0;
  // Revenue is the one figure compared here; the session and unpaid counts describe the bucket
  // itself.
  std::optional<double> comparison_revenue;
};
template <>
struct Record<RevenueBucket> {
  static constexpr std::string_view name = "RevenueBucket";
  static constexpr auto fields = std::tuple{json::field("label", &RevenueBucket::label),
                                            json::field("currency", &RevenueBucket::currency),
                                            json::field("revenue", &RevenueBucket::revenue),
                                            json::field("session_count", &RevenueBucket::session_count),
                                            json::field("unpaid_count", &RevenueBucket::unpaid_count),
                                            json::field("comparison_revenue", &RevenueBucket::comparison_revenue)};
};

// Revenue of one tariff in one currency.
struct RevenueByTariff {
  // A tariff used with two currencies appears in two records, so this id alone does not identify a
  // row; it does so together with `currency`.
  std::int64_t tariff_id = 0;
  std::string tariff_label;
  std::string currency;
  double revenue = 0.0;
  std::uint64_t session_count = 0;
  // The base is a single currency. Shares of rows in the same currency can be compared or added,
  // but a list that mixes two currencies covers two separate wholes.
  double percentage = 0.0;  // share of the period's revenue in that currency
};
template <>
struct Record<RevenueByTariff> {
  static constexpr std::string_view name = "RevenueByTariff";
  static constexpr auto fields = std::tuple{json::field("tariff_id", &RevenueByTariff::tariff_id),
                                            json::field("tariff_label", &RevenueByTariff::tariff_label),
                                            json::field("currency", &RevenueByTariff::currency),
                                            json::field("revenue", &RevenueByTariff::revenue),
                                            json::field("session_count", &RevenueByTariff::session_count),
                                            json::field("percentage", &RevenueByTariff::percentage)};
};

// Spans from first to last completed session over the patients with at least two.
struct TherapyDurationStats {
  // Number of patients behind the other figures. Patients with a single completed session have no
  // span and are left out. Look at it before showing the rest: in a default-built record the zeros
  // below mean that there is no data, not that therapies lasted zero days.
  std::uint64_t sample_size = 0;
  // The average is fractional while the shortest and longest spans are whole days.
  double avg_days = 0.0;
  std::uint64_t min_days = 0;
  std::uint64_t max_days = 0;
  // A double because the median of an even number of whole values can fall between two of them:
  // spans of 10 and 15 days have a median of 12.5.
  double median_days = 0.0;
  // From here on the same four measures are taken over numbers of sessions instead of days.
  double avg_sessions = 0.0;
  std::uint64_t min_sessions = 0;
  std::uint64_t max_sessions = 0;
  double median_sessions = 0.0;
};
template <>
struct Record<TherapyDurationStats> {
  static constexpr std::string_view name = "TherapyDurationStats";
  static constexpr auto fields = std::tuple{json::field("sample_size", &TherapyDurationStats::sample_size),
                                            json::field("avg_days", &TherapyDurationStats::avg_days),
                                            json::field("min_days", &TherapyDurationStats::min_days),
                                            json::field("max_days", &TherapyDurationStats::max_days),
                                            json::field("median_days", &TherapyDurationStats::median_days),
                                            json::field("avg_sessions", &TherapyDurationStats::avg_sessions),
                                            json::field("min_sessions", &TherapyDurationStats::min_sessions),
                                            json::field("max_sessions", &TherapyDurationStats::max_sessions),
                                            json::field("median_sessions", &TherapyDurationStats::median_sessions)};
};

// Patients by number of sessions that are not cancelled; the thresholds are strict
// (`above_3_sessions` counts 4 and more).
struct PatientEngagement {
  // The counts overlap, so they do not add up to the total. A patient with 12 sessions is counted
  // above 3, above 5 and above 10, but not above 20. A patient with 2 or 3 sessions is in neither
  // the zero, the single nor any of the `above_` counts.
  std::uint64_t total_patients = 0;
  std::uint64_t zero_session_patients = 0;
  std::uint64_t total_active_patients = 0;
  std::uint64_t single_session_patients = 0;
  std::uint64_t above_3_sessions = 0;
  std::uint64_t above_5_sessions = 0;
  std::uint64_t above_10_sessions = 0;
  std::uint64_t above_20_sessions = 0;
};
template <>
struct Record<PatientEngagement> {
  static constexpr std::string_view name = "PatientEngagement";
  // The number in an `above_` key is part of a fixed name, not a parameter: another threshold
  // takes a new member and a new entry here.
  static constexpr auto fields =
      std::tuple{json::field("total_patients", &PatientEngagement::total_patients),
                 json::field("zero_session_patients", &PatientEngagement::zero_session_patients),
                 json::field("total_active_patients", &PatientEngagement::total_active_patients),
                 json::field("single_session_patients", &PatientEngagement::single_session_patients),
                 json::field("above_3_sessions", &PatientEngagement::above_3_sessions),
                 json::field("above_5_sessions", &PatientEngagement::above_5_sessions),
                 json::field("above_10_sessions", &PatientEngagement::above_10_sessions),
                 json::field("above_20_sessions", &PatientEngagement::above_20_sessions)};
};

// Patients seen through completed sessions: first seen in the period, or already followed
// before it.
struct PatientFlow {
  // The two counts exclude each other: a patient with a completed session before the period is
  // returning, however many sessions fall inside it. Their sum is the number of patients seen in
  // the period.
  std::uint64_t new_patients = 0;
  std::uint64_t returning_patients = 0;
};
template <>
struct Record<PatientFlow> {
  static constexpr std::string_view name = "PatientFlow";
  static constexpr auto fields = std::tuple{json::field("new_patients", &PatientFlow::new_patients),
                                            json::field("returning_patients", &PatientFlow::returning_patients)};
};

// No-shows of one calendar month; `label` is the French month name and the year ("Mars 2026").
struct NoShowPeriodStats {
  // Text ready for display. The month is not carried in any other form, so code that has to sort
  // or compare periods cannot rely on this record alone.
  std::string label;
  // On a scale of 0 to 100: 2 no-shows beside 38 completed sessions give 5.0, not 0.05. Cancelled
  // sessions are outside the base and do not lower the rate.
  double rate = 0.0;  // percent of the completed and no-show sessions
  std::uint64_t no_show_count = 0;
  std::uint64_t total_count = 0;
};
template <>
struct Record<NoShowPeriodStats> {
  static constexpr std::string_view name = "NoShowPeriodStats";
  static constexpr auto fields =
      std::tuple{json::field("label", &NoShowPeriodStats::label), json::field("rate", &NoShowPeriodStats::rate),
                 json::field("no_show_count", &NoShowPeriodStats::no_show_count),
                 json::field("total_count", &NoShowPeriodStats::total_count)};
};

// The current month, the month before it and the same month a year earlier; no regional figure
// exists, so `regional_average` stays null.
struct NoShowStats {
  // The three periods are held by value, so `NoShowPeriodStats` must be complete above this
  // struct. With "Mars 2026" as the current month, the others are "Février 2026" and "Mars 2025";
  // in January the month before already belongs to the previous year.
  NoShowPeriodStats current;
  NoShowPeriodStats previous_month;
  NoShowPeriodStats previous_year;
  std::optional<double> regional_average;
};
template <>
struct Record<NoShowStats> {
  static constexpr std::string_view name = "NoShowStats";
  // The first three entries point to members that are records themselves, so their values are
  // described by `Record<NoShowPeriodStats>` and nest inside this one.
  static constexpr auto fields = std::tuple{json::field("current", &NoShowStats::current),
                                            json::field("previous_month", &NoShowStats::previous_month),
                                            json::field("previous_year", &NoShowStats::previous_year),
                                            json::field("regional_average", &NoShowStats::regional_average)};
};

// Sessions of a period by status group: "completed", "to_do" or "cancelled_no_show".
struct SessionStatusGroupStat {
  // A plain string, so the compiler does not catch a misspelt group. Cancellations and no-shows
  // share one group and cannot be told apart here; `NoShowPeriodStats` has the no-shows on their
  // own.
  std::string group;
  std::uint64_t count = 0;
  double percentage = 0.0;
};
template <>
struct Record<SessionStatusGroupStat> {
  static constexpr std::string_view name = "SessionStatusGroupStat";
  static constexpr auto fields = std::tuple{json::field("group", &SessionStatusGroupStat::group),
                                            json::field("count", &SessionStatusGroupStat::count),
                                            json::field("percentage", &SessionStatusGroupStat::percentage)};
};

// Sessions of a period by modality; a session without one counts as "in_person".
struct SessionModalityStat {
  // The "in_person" count mixes sessions explicitly marked so with those that have no modality,
  // and the record does not show how many of each.
  std::string modality;
  std::uint64_t count = 0;
  double percentage = 0.0;
};
template <>
struct Record<SessionModalityStat> {
  static constexpr std::string_view name = "SessionModalityStat";
  static constexpr auto fields = std::tuple{json::field("modality", &SessionModalityStat::modality),
                                            json::field("count", &SessionModalityStat::count),
                                            json::field("percentage", &SessionModalityStat::percentage)};
};
}  // namespace tolvarek_types

// The macro lines stand outside the namespace, hence the qualified names. Keep this list equal to
// the one in types/statistics.cpp.
TOLVAREK_EXTERN_RECORD(tolvarek_types::DashboardStats);
TOLVAREK_EXTERN_RECORD(tolvarek_types::FinancialSummary);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RevenueBucket);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RevenueByTariff);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TherapyDurationStats);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientEngagement);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientFlow);
TOLVAREK_EXTERN_RECORD(tolvarek_types::NoShowPeriodStats);
TOLVAREK_EXTERN_RECORD(tolvarek_types::NoShowStats);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionStatusGroupStat);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionModalityStat);
