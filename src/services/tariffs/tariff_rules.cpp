/*
 * Turns raw tariff input into the values that get stored: a price in minor units with its
 * currency, an optional trimmed invoice wording, and a UTC time text. Bad input comes back as a
 * validation error.
 */
#include "services/tariffs/tariff_rules.h"

#include <cmath>

#include "domain/rfc3339.h"
#include "domain/text.h"
#include "domain/validation.h"

namespace tolvarek_desktop::services::tariffs {

namespace {
constexpr std::size_t kMaxInvoiceLabelChars = 60;
}  // namespace

Checked<TariffMoney> build_tariff_money(double amount, std::string_view currency) {
  auto code = domain::Currency::from_code(currency);
  if (!code) return ServiceError::validation_field("currency", "unknown currency code");
  // Tested before the conversion, because NaN and infinity have no minor amount to round to.
  if (!std::isfinite(amount)) return ServiceError::validation_field("amount", "amount must be finite");
  TariffMoney money{domain::minor_units_from_decimal(amount, code.value()), code.value()};
  // The range applies after rounding: 1000.004 EUR becomes 100000 and passes, while 1000.005 EUR
  // becomes 100001 and is refused.
  if (auto check = domain::validate_money("amount", money.amount_minor, money.currency); !check) {
    return ServiceError::from_domain_error(check.error());
  }
  return money;
}

Checked<std::optional<std::string>> normalize_optional_label(const std::optional<std::string>& label) {
  if (!label) return std::optional<std::string>();
  std::string trimmed = domain::text::trim(*label);
  if (trimmed.empty()) return std::optional<std::string>();
  // Measured after trimming, so spaces around a label of 60 characters do not get it refused.
  if (domain::text::char_count(trimmed) > kMaxInvoiceLabelChars) {
    return ServiceError::validation("invoice_label must be at most " + std::to_string(kMaxInvoiceLabelChars) +
                                    " characters");
  }
  return std::optional<std::string>(std::move(trimmed));
}

std::string tariff_time_text(std::chrono::system_clock::time_point when) {
  return domain::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(when), "+00:00");
}

}  // namespace tolvarek_desktop::services::tariffs
