#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "services/service_error.h"

// The SQL every statistic shares: the local date-time of a session's start, the revenue rule
// and the period filter. Each text exists here once; the statements are assembled from them.
namespace tolvarek_desktop::services::session_stats {

// The start of session `s` as SQLite's "%Y-%m-%d %H:%M:%S" text, in local wall-clock time: the
// stored "%Y-%m-%dT%Hh%M" form and the "%Y-%m-%dT%H:%M" form both read; anything else is NULL
// and so falls outside every period.
inline constexpr std::string_view SESSION_DATETIME_SQL =
    "datetime(CASE\n"
    "    WHEN instr(s.date_start, 'h') > 0 THEN replace(replace(substr(s.date_start, 1, 16), 'T', ' '), 'h', ':')\n"
    "    ELSE replace(substr(s.date_start, 1, 16), 'T', ' ')\n"
    "END)";

// The same expression over another alias of the session table ("sp" reads sp.date_start).
std::string session_datetime_sql(std::string_view alias);

// The rows every revenue figure reads: sessions of patients not soft-deleted, with their tariff
// when they have one.
inline constexpr std::string_view kRevenueRows =
    "FROM session s\n"
    "INNER JOIN patient p ON p.id = s.patient_id\n"
    "LEFT JOIN tariff t ON t.id = s.tariff_id\n"
    "WHERE p.deleted_at IS NULL";
// A session that is revenue: a paid completed or no-show session (cancelled ones never are).
inline constexpr std::string_view kIsRevenue = "s.status IN ('completed', 'no_show') AND s.payment_status = 'paid'";
// A completed or no-show session not paid; no payment status means unpaid.
inline constexpr std::string_view kIsUnpaid =
    "s.status IN ('completed', 'no_show') AND COALESCE(s.payment_status, 'unpaid') != 'paid'";
// What a session is worth in minor units: billed, else copied from its tariff, else its
// tariff's current amount.
inline constexpr std::string_view kAmountMinor = "COALESCE(s.billed_amount_minor, s.tariff_amount_minor, t.amount_minor, 0)";

// The aggregate columns built from the rule above.
const std::string& revenue_minor_sql();   // sum of the revenue sessions' amounts
const std::string& revenue_count_sql();   // number of revenue sessions
const std::string& unpaid_count_sql();    // number of unpaid sessions

// " AND date(<start>) >= date(?N) AND date(<start>) <= date(?N+1)": the inclusive local-date
// period, bounds bound at `first_param` and the next one.
std::string period_condition(int first_param);

// Both bounds of a period, canonical "YYYY-MM-DD"; a period with one bound is no period.
struct StatsPeriod {
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool applies() const { return from.has_value() && to.has_value(); }
};

// Binds the period's bounds at `first_param` and the next one.
void bind_period(db::Statement& st, const StatsPeriod& period, int first_param);

// Decimals of a session currency ("EUR" and "CHF" 2, "MGA" 0); any other code is data no rule
// writes: Internal "[session_stats] unknown currency: {code}".
Checked<std::uint32_t> currency_decimals(std::string_view code);
// 10 to the power of the decimals, to turn summed minor units into amounts.
Checked<double> currency_scale(std::string_view code);

// A count read as signed and reported as unsigned, negative as 0.
std::uint64_t count_column(const db::Statement& st, int col);

}  // namespace tolvarek_desktop::services::session_stats
