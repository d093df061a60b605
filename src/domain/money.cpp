#include "domain/money.h"

namespace tolvarek_desktop::domain {

Result<Currency, std::string> Currency::from_code(std::string_view code) {
  if (code == "EUR") return Currency(EUR);
  if (code == "MGA") return Currency(MGA);
  if (code == "CHF") return Currency(CHF);
  return std::string(code);
}

std::string_view Currency::code() const {
  switch (value_) {
    case EUR: return "EUR";
    case MGA: return "MGA";
    case CHF: return "CHF";
  }
  return "EUR";
}

int Currency::decimals() const { return value_ == MGA ? 0 : 2; }

std::int64_t Currency::minor_units_per_unit() const { return value_ == MGA ? 1 : 100; }

}  // namespace tolvarek_desktop::domain
