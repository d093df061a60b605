/*
 * Decides whether a session may be billed, once in C++ for a single session and once as SQL for
 * counting many. Both forms take their statuses from one list, so a status added there reaches
 * both. The verdict of the C++ form is then turned into the sentence that refuses the invoice, or
 * into nothing.
 */
#include "services/sessions/session_billability.h"

#include <chrono>

#include "services/held_session.h"
#include "services/sessions/session_date_helpers.h"

namespace tolvarek_desktop::services::sessions {

namespace {

// "06/01/2027" from the stored "2027-01-06T10h00"; the text itself when it is not that form.
std::string day_text(std::string_view date_start) {
  // The length test comes first, so the two index reads stay inside the text.
  if (date_start.size() < 10 || date_start[4] != '-' || date_start[7] != '-') return std::string(date_start);
  return std::string(date_start.substr(8, 2)) + "/" + std::string(date_start.substr(5, 2)) + "/" +
         std::string(date_start.substr(0, 4));
}

// The statuses that say the session took place (a cancellation or a no-show bills its fee).
constexpr std::string_view kHeldStatuses[] = {"completed", "cancelled", "no_show"};

}  // namespace

// The order of the tests picks the reason given: a future session without an amount answers
// NotYetHeld, not NoAmount. The status comes last, so NotMarkedHeld implies a past start and an
// amount above 0.
Billability session_billability(const SessionBillingFacts& facts, const domain::Clock& clock) {
  const auto start = parse_session_date_to_epoch_ms(facts.date_start);
  if (!start) return Billability::UnreadableDate;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // A start equal to now counts as past, as does the `<=` of the SQL form.
  if (start.value() > now) return Billability::NotYetHeld;
  if (facts.amount_minor <= 0) return Billability::NoAmount;
  for (std::string_view held : kHeldStatuses) {
    if (facts.status == held) return Billability::Billable;
  }
  return Billability::NotMarkedHeld;
}

std::string billable_session_sql(int now_param) {
  std::string statuses;
  // Gives 'completed', 'cancelled', 'no_show'. The words are constants of this code, so they are
  // quoted straight into the text and need no parameters.
  for (std::string_view held : kHeldStatuses) {
    statuses += (statuses.empty() ? "'" : ", '") + std::string(held) + "'";
  }
  return "(" + std::string(kSessionStartSql) + " <= ?" + std::to_string(now_param) + " AND s.status IN (" + statuses +
         ") AND " + session_amount_minor_sql() + " > 0)";
}

std::optional<std::string> billability_refusal(Billability verdict, std::string_view date_start) {
  switch (verdict) {
    case Billability::Billable:
    case Billability::NotMarkedHeld: return std::nullopt;
    case Billability::NotYetHeld:
      return "La séance du " + day_text(date_start) +
             " n'a pas encore eu lieu : une facture ne peut être émise qu'après la séance.";
    case Billability::NoAmount:
      return "La séance du " + day_text(date_start) + " est à 0,00 € : il n'y a rien à facturer.";
    case Billability::UnreadableDate: return "La date de la séance est illisible : aucune facture ne peut être émise.";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::sessions
