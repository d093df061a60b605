/*
 * Checks the tariff rules that need no vault: turning an amount and a currency code into money,
 * cleaning an optional label, and writing a time as text. The outcome helpers flatten a success or
 * a refusal into one string, so a table row can hold either.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "services/tariffs/tariff_rules.h"

namespace {

using namespace tolvarek_desktop::services;
using namespace tolvarek_desktop::services::tariffs;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "minor CODE" on success, "<Kind>: message" on refusal.
std::string outcome(const Checked<TariffMoney>& money) {
  // The kind of error is part of the text, so a refusal with the right message but the wrong kind
  // still fails.
  if (!money) return std::string(ServiceError::kind_name(money.error().kind())) + ": " + money.error().message();
  return std::to_string(money.value().amount_minor) + " " + std::string(money.value().currency.code());
}

std::string outcome(const Checked<std::optional<std::string>>& label) {
  if (!label) return std::string(ServiceError::kind_name(label.error().kind())) + ": " + label.error().message();
  // The quotes tell a label that is present but empty from no label at all.
  return label.value() ? "\"" + *label.value() + "\"" : "none";
}

}  // namespace

TEST(TariffMoneyRule, CurrencyThenFinitenessThenRange) {
  struct Row {
    double amount;
    const char* currency;
    std::string expected;
  };
  const std::string eur = "ValidationError: valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu ";
  const std::string mga = "ValidationError: valeur invalide pour amount : doit être entre 0 et 5000000 MGA, reçu ";
  // The range is checked after rounding to minor units. 1000.004 EUR becomes 100000 and passes,
  // 1000.01 becomes 100001 and is refused, and -0.004 becomes 0. The values 1.005, 0.285 and 9.995
  // sit just below a half cent as doubles and must still round up. Huge amounts stop at the 64-bit
  // limits instead of wrapping.
  const std::vector<Row> table = {
      {1000, "EUR", "100000 EUR"},
      {1000.01, "EUR", eur + "100001"},
      {1000.50, "EUR", eur + "100050"},
      {1000.004, "EUR", "100000 EUR"},
      {1000, "CHF", "100000 CHF"},
      {5000000, "MGA", "5000000 MGA"},
      {5000001, "MGA", mga + "5000001"},
      {12.6, "MGA", "13 MGA"},
      {1.005, "EUR", "101 EUR"},
      {0.285, "EUR", "29 EUR"},
      {9.995, "EUR", "1000 EUR"},
      {0, "EUR", "0 EUR"},
      {-1, "EUR", eur + "-100"},
      {-0.004, "EUR", "0 EUR"},
      {1e300, "EUR", eur + "9223372036854775807"},
      {-1e300, "MGA", mga + "-9223372036854775808"},
      {kInf, "EUR", "ValidationError: [amount] amount must be finite"},
      {kNaN, "MGA", "ValidationError: [amount] amount must be finite"},
      {60, "eur", "ValidationError: [currency] unknown currency code"},
      {60, " EUR", "ValidationError: [currency] unknown currency code"},
      {60, "EUR ", "ValidationError: [currency] unknown currency code"},
      {60, "", "ValidationError: [currency] unknown currency code"},
      {60, "USD", "ValidationError: [currency] unknown currency code"},
      // The currency is checked first.
      {kInf, "eur", "ValidationError: [currency] unknown currency code"},
      {-1, "XYZ", "ValidationError: [currency] unknown currency code"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(outcome(build_tariff_money(row.amount, row.currency)), row.expected) << row.amount << " " << row.currency;
  }
  const auto stored = build_tariff_money(45.678, "EUR");
  ASSERT_TRUE(stored);
  // The amount is given back from the rounded value: 45.678 becomes 4568 cents, then 45.68.
  EXPECT_EQ(stored.value().amount(), 45.68);
}

TEST(TariffInvoiceLabel, TrimmedBlankIsNoneAtMostSixtyCharacters) {
  const std::string sixty_e(60, 'e');
  std::string sixty_accents;
  for (int i = 0; i < 60; ++i) sixty_accents += "é";
  const std::string refused = "ValidationError: invoice_label must be at most 60 characters";
  struct Row {
    std::optional<std::string> label;
    std::string expected;
  };
  // Trimming comes before counting, so sixty letters with two blanks on either side are accepted
  // although the text is 64 long.
  const std::vector<Row> table = {
      {std::nullopt, "none"},
      {"", "none"},
      {"   \t ", "none"},
      {"\u00a0\u2003", "none"},  // Unicode spaces are blanks too
      {"  Consultation  ", "\"Consultation\""},
      {sixty_e, "\"" + sixty_e + "\""},
      {"  " + sixty_e + "  ", "\"" + sixty_e + "\""},
      {sixty_accents, "\"" + sixty_accents + "\""},  // 120 bytes, 60 characters
      {sixty_e + "e", refused},
      {sixty_accents + "é", refused},
  };
  for (const auto& row : table) EXPECT_EQ(outcome(normalize_optional_label(row.label)), row.expected);
}

TEST(TariffTimeText, UtcWithOffsetAndShortestExactFraction) {
  using namespace std::chrono;
  const sys_days day = year{2026} / 3 / 1;
  EXPECT_EQ(tariff_time_text(day + hours(9) + minutes(5)), "2026-03-01T09:05:00+00:00");
  // The fraction takes three or six digits here, so 120 ms is written .120 with its last zero
  // kept, and one microsecond needs six. A whole second, as above, has no fraction.
  EXPECT_EQ(tariff_time_text(day + milliseconds(120)), "2026-03-01T00:00:00.120+00:00");
  EXPECT_EQ(tariff_time_text(day + microseconds(1)), "2026-03-01T00:00:00.000001+00:00");
}
