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

}  // namespace tolvarek_desktop::domain
