#include "services/sessions/session_billability.h"

#include <chrono>
#include <cmath>

#include "services/sessions/session_date_helpers.h"

namespace tolvarek_desktop::services::sessions {

namespace {

// "06/01/2027" from the stored "2027-01-06T10h00"; the text itself when it is not that form.
std::string day_text(std::string_view date_start) {
  if (date_start.size() < 10 || date_start[4] != '-' || date_start[7] != '-') return std::string(date_start);
  return std::string(date_start.substr(8, 2)) + "/" + std::string(date_start.substr(5, 2)) + "/" +
         std::string(date_start.substr(0, 4));
}

}  // namespace

Billability session_billability(const SessionBillingFacts& facts, const domain::Clock& clock) {
  const auto start = parse_session_date_to_epoch_ms(facts.date_start);
  if (!start) return Billability::UnreadableDate;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  if (start.value() > now) return Billability::NotYetHeld;
  // Amounts are kept in cents: anything under half a cent prints as 0,00 €.
  if (!std::isfinite(facts.amount) || std::round(facts.amount * 100.0) <= 0.0) return Billability::NoAmount;
  if (facts.status == "to_do") return Billability::NotMarkedHeld;
  return Billability::Billable;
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
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::sessions
