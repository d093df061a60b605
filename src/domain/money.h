#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/result.h"

namespace tolvarek_desktop::domain {

// The currencies of tariffs and sessions. Amounts travel as integer minor units with a code.
class Currency {
 public:
  enum Value : std::uint8_t { EUR, MGA, CHF };

  constexpr Currency(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // Exact match on the three-letter code (no trimming, case-sensitive); the refused text otherwise.
  static Result<Currency, std::string> from_code(std::string_view code);

  std::string_view code() const;
  int decimals() const;
  std::int64_t minor_units_per_unit() const;

 private:
  Value value_;
};

// `amount` (major units) in minor units of `currency`, rounded half away from zero from the
// shortest decimal text that reads back as the same double: 1.005 EUR is 101 cents, as the
// practitioner typed it, where 1.005 * 100 on doubles gives 100.49999… and 100. Saturates at the
// 64-bit range (1e300 gives the largest value); NaN gives 0.
std::int64_t minor_units_from_decimal(double amount, Currency currency);

// `amount_minor` divided by 10 to the power of the currency's decimals.
double major_units(std::int64_t amount_minor, Currency currency);

}  // namespace tolvarek_desktop::domain
