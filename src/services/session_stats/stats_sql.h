#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "services/held_session.h"
#include "services/service_error.h"

// The SQL every statistic shares: the local date-time of a session's start, the revenue rule
// and the period filter. Each text exists here once; the statements are assembled from them.
namespace tolvarek_desktop::services::session_stats {

// The start of session `s` as SQLite's "%Y-%m-%d %H:%M:%S" text, in local wall-clock time: the
// stored "%Y-%m-%dT%Hh%M" form and the "%Y-%m-%dT%H:%M" form both read; anything else is NULL
// and so falls outside every period.
inline constexpr std::string_view SESSION_DATETIME_SQL = kSessionStartSql;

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
// Not paid: no payment status means unpaid.
inline constexpr std::string_view kNotPaid = "COALESCE(s.payment_status, 'unpaid') != 'paid'";
// What each word of the screens counts, one meaning wherever it shows (the dashboard, the
// finances view, the activity page, the patient list and the patient's billing tab):
// - a held session has started at or before now and is completed, or is a no-show or a late
//   cancellation carrying a fee (an amount above 0); future sessions are never held;
// - "Séances" of the finances view: the held sessions;
// - "Séances impayées": held sessions with an amount above 0 that are not paid;
// - "Dernière séance": the latest start of a held session;
// - "Séances à facturer": held sessions with an amount above 0 not yet invoiced, paid or not
//   (the same sessions an invoice run bills);
// - "Facturé": the amounts of the invoiced sessions; "En attente de paiement": those of the
//   invoiced sessions not paid.
// "Now" is bound as the local "YYYY-MM-DD HH:MM:SS" of the application's clock (`stats_now_text`)
// at parameter `now_param`; the amount reads the tariff joined as `t`. The held rule itself is
// `services::held_session_sql`, shared with the patient list.
std::string held_condition_sql(int now_param);
// Held, an amount above 0 and not paid.
std::string unpaid_condition_sql(int now_param);
// The same without the time half of "held" (`held_started_sql`): what a session must be to count
// as unpaid once it has started.
std::string unpaid_kind_sql();
// Held, an amount above 0 and not invoiced (a billing status pending or absent).
std::string to_bill_condition_sql(int now_param);
// Invoiced: a billing status of invoiced or paid (transmitted).
inline constexpr std::string_view kIsInvoiced = "s.billing_status IN ('invoiced', 'paid')";
// The local wall-clock time of `now` in the form the session start expression gives.
std::string stats_now_text(std::chrono::system_clock::time_point now);
// What a session is worth in minor units: billed, else copied from its tariff, else its
// tariff's current amount, else `fallback` (the revenue rule's is 0).
std::string amount_minor_sql(std::string_view fallback = "0");

// The aggregate columns built from the rule above.
const std::string& revenue_minor_sql();       // sum of the revenue sessions' amounts
const std::string& revenue_count_sql();       // number of revenue sessions
std::string held_count_sql(int now_param);    // number of held sessions
std::string unpaid_count_sql(int now_param);  // number of unpaid sessions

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
