#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/local_time.h"

// Which sessions an invoice may be issued for. French numbering allows no gap and no take-back, so
// a number given to a session that should not have one stays: the rule is asked before any number
// is issued, by both document roads and by the issuing itself, and the page mirrors it. The figures
// that count what is left to bill read its SQL form, `billable_session_sql`, written beside it.
namespace tolvarek_desktop::services::sessions {

enum class Billability {
  // Past, marked completed, cancelled or no-show, with an amount.
  Billable,
  // Past, still "to_do" (or with no status): billable once the practitioner has been told it was
  // never marked held.
  NotMarkedHeld,
  // Its start is still ahead: never billable.
  NotYetHeld,
  // Nothing to bill (0 €, or no amount at all).
  NoAmount,
  // The stored start cannot be read.
  UnreadableDate,
};

struct SessionBillingFacts {
  std::string_view status;      // to_do, completed, cancelled, no_show
  std::string_view date_start;  // the stored local wall clock
  // In minor units, as services::session_amount_minor_sql reads it: billed, else the session's
  // tariff amount, else the tariff's.
  std::int64_t amount_minor = 0;
};

// A cancelled or no-show session bills its cancellation fee like any other amount.
Billability session_billability(const SessionBillingFacts& facts, const domain::Clock& clock);

// The rule over session `s` and its tariff `t` as an SQL condition: true exactly where
// `session_billability` answers Billable. Now is bound at `now_param` as services::held_now_text
// gives it.
std::string billable_session_sql(int now_param);

// The French sentence that refuses to issue an invoice for the session, or nothing when the rule
// allows it (NotMarkedHeld included: the page asks first).
std::optional<std::string> billability_refusal(Billability verdict, std::string_view date_start);

}  // namespace tolvarek_desktop::services::sessions
