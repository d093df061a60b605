#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/request_log.h"
#include "services/service_error.h"
#include "services/tariffs/tariff_rules.h"
#include "types/tariff.h"

// A tariff's price history, and moving its open sessions to its current price. An open session
// of a tariff names it, is not cancelled, is unpaid (or NULL) and pending (or NULL), and is in
// the tariff's currency: a session booked in another currency keeps its own amounts.
namespace tolvarek_desktop::services::tariffs {

// Newest change first (time text, then id); an unknown tariff has none.
Checked<std::vector<tolvarek_types::TariffPriceHistoryItem>> list_tariff_price_history(const db::Database& db,
                                                                                       std::int64_t tariff_id);

// Which open sessions a new price reaches: those still to come (start after now), so that the
// sessions already held keep the price of their day, or all of them.
enum class RepricingScope { All, Future };
// "future" and "all" exactly; nothing for any other text.
std::optional<RepricingScope> repricing_scope_named(std::string_view name);

// The open sessions of the tariff in the scope (0 for an unknown tariff); `now` is the local
// "YYYY-MM-DD HH:MM:SS" (`held_now_text`).
std::uint64_t count_open_sessions(db::Connection& conn, std::int64_t tariff_id, RepricingScope scope,
                                  std::string_view now);
Checked<std::uint64_t> count_unpaid_unbilled_sessions(const db::Database& db, std::int64_t tariff_id,
                                                      RepricingScope scope, const domain::Clock& clock);

// Writes `amount` on the open sessions of the tariff in the scope, checked by the money rule in the tariff's
// currency (the texts of update_tariff): `tariff_amount_minor` is its minor amount and
// `tariff_amount` that amount ÷ 10^decimals, `updated_at` is `time_text`. Answers the number of
// sessions changed; an unknown tariff changes none and answers 0. A refused amount writes
// nothing and is logged as the request's failed event.
Checked<std::uint64_t> apply_tariff_amount_to_sessions(const db::Database& db, std::int64_t tariff_id, double amount,
                                                       const RequestLog& log, RepricingScope scope,
                                                       const domain::Clock& clock,
                                                       const std::string& time_text = tariff_time_text());

}  // namespace tolvarek_desktop::services::tariffs
