/*
 * Maps currency codes to their number of decimals and converts amounts between major units as
 * doubles and integer minor units. The conversion to minor units works on the decimal digits of
 * the double, avoiding a floating-point multiplication. It shifts by decimals(), while
 * major_units() divides by minor_units_per_unit(), so the two must agree for each currency.
 */
#include "domain/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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

std::int64_t minor_units_from_decimal(double amount, Currency currency) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (std::isnan(amount)) return 0;
  const bool negative = std::signbit(amount);
  if (std::isinf(amount)) return negative ? kMin : kMax;
  // Shortest round-trip text in scientific form: "d.ddde±x".
  char buf[64];
  // The sign is set aside first, so rounding and saturation work on a magnitude and negative
  // amounts mirror positive ones.
  const auto written = std::to_chars(buf, buf + sizeof buf, std::fabs(amount), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(written.ptr - buf));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view exp_text = text.substr(e + 1);
  // from_chars accepts a leading '-' but not a '+', which is therefore skipped.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  // The value is digits × 10^(exponent − (len − 1)); in minor units the power grows by the decimals.
  const long long shift =
      static_cast<long long>(exponent) - static_cast<long long>(digits.size() - 1) + currency.decimals();
  // A negative shift cuts digits off the end. For 1.005 EUR the digits are 1005 and the shift is 0
  // - 3 + 2 = -1, so three are kept; 12.5 EUR has shift 1 and becomes 125 with one zero added,
  // 1250.
  const long long kept_len = static_cast<long long>(digits.size()) + std::min<long long>(shift, 0);
  // Magnitude as an unsigned number; it stops at 2^63, past which every value saturates.
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(kMax) + 1;
  std::uint64_t magnitude = 0;
  // The bound is tested before multiplying, so the unsigned product cannot wrap.
  auto push_digit = [&](unsigned d) { magnitude = magnitude > (kLimit - d) / 10 ? kLimit : magnitude * 10 + d; };
  for (long long i = 0; i < kept_len; ++i) push_digit(static_cast<unsigned>(digits[static_cast<std::size_t>(i)] - '0'));
  for (long long i = 0; i < shift && magnitude < kLimit; ++i) push_digit(0);
  // Half away from zero: the first dropped digit decides, the text being exact.
  const bool round_up = kept_len >= 0 && kept_len < static_cast<long long>(digits.size()) &&
                        digits[static_cast<std::size_t>(kept_len)] >= '5';
  if (round_up && magnitude < kLimit) ++magnitude;
  // A magnitude of 2^63 has no positive 64-bit counterpart to negate, so the minimum is returned
  // directly.
  if (negative) return magnitude >= kLimit ? kMin : -static_cast<std::int64_t>(magnitude);
  return magnitude > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(magnitude);
}

double major_units(std::int64_t amount_minor, Currency currency) {
  return static_cast<double>(amount_minor) / static_cast<double>(currency.minor_units_per_unit());
}

}  // namespace tolvarek_desktop::domain
