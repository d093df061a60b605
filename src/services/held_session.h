#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "database/session_start.h"

// Which sessions have been held, the rule under every figure that counts sessions by what
// happened to them: the statistics (which name each word's meaning over it in
// session_stats/session_stats.h) and the patient list's last session. It sits here, below both,
// so that neither copies it.
namespace tolvarek_desktop::services {

// The start of session `s` as SQLite's "%Y-%m-%d %H:%M:%S" text, in local wall-clock time: the
// stored "%Y-%m-%dT%Hh%M" form and the "%Y-%m-%dT%H:%M" form both read; anything else is NULL.
inline constexpr std::string_view kSessionStartSql = db::kSessionStartSql;

// What session `s` is worth in minor units: billed, else copied from its tariff, else its
// tariff `t`'s current amount, else `fallback`.
std::string session_amount_minor_sql(std::string_view fallback = "0");
// The same amount in currency units, as an invoice prints it (0 when nothing is known).
inline constexpr std::string_view kSessionAmountSql = "COALESCE(s.billed_amount, s.tariff_amount, t.amount, 0.0)";

// A held session has started at or before now (bound at `now_param` as `held_now_text` gives
// it) and is completed, or is a no-show or a late cancellation carrying a fee (an amount above
// 0). Future sessions are never held, whatever their status says. Reads `s` and its tariff `t`.
// It is the two halves below joined by AND.
std::string held_session_sql(int now_param);
// The time half: started at or before now. A start that does not read is NULL.
std::string held_started_sql(int now_param);
// The kind half: what happened, read from the status and the amount alone.
std::string held_kind_sql();

// The local wall-clock time of `now`, "YYYY-MM-DD HH:MM:SS", the form of `kSessionStartSql`.
std::string held_now_text(std::chrono::system_clock::time_point now);

}  // namespace tolvarek_desktop::services
