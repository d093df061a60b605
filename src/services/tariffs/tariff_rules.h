#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/money.h"
#include "services/service_error.h"

// The rules every tariff value passes before it is written: the money rule, the invoice wording
// and the time text of a write.
namespace tolvarek_desktop::services::tariffs {

// A tariff price: the minor amount is the authority, the decimal amount is derived from it.
struct TariffMoney {
  std::int64_t amount_minor = 0;
  domain::Currency currency = domain::Currency::EUR;
  // amount_minor ÷ 10^decimals: 45.678 EUR is stored as 4568 and 45.68.
  double amount() const { return domain::major_units(amount_minor, currency); }
};

// In this order: the currency code, exactly "EUR", "CHF" or "MGA" ("[currency] unknown currency
// code"); a finite amount ("[amount] amount must be finite"); the minor amount, rounded half away
// from zero from the amount's shortest decimal text and saturated, within 0 to 100000 (5000000
// for MGA), else "valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu 100001".
Checked<TariffMoney> build_tariff_money(double amount, std::string_view currency);

// The invoice wording: absent stays absent, blanks become absent, otherwise trimmed and at most
// 60 characters ("invoice_label must be at most 60 characters").
Checked<std::optional<std::string>> normalize_optional_label(const std::optional<std::string>& label);

// The time text of a tariff write: UTC, RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string tariff_time_text(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace tolvarek_desktop::services::tariffs
