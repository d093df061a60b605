/*
 * Checks conversion between decimal amounts and whole minor units in 64-bit integers, in both
 * directions. The number of decimals comes from the currency: the table scales EUR and CHF by 100
 * and leaves MGA unscaled. Results outside the integer range stop at its ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "domain/money.h"

using namespace tolvarek_desktop::domain;

namespace {
// Expected results for amounts too large in either direction, infinities included.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

// The amount as typed, not its binary neighbour: × 100 on doubles gives 100, 28, 999, 267 for
// the first four rows.
TEST(MinorUnits, RoundHalfAwayFromZeroFromTheShortestText) {
  struct Row {
    double amount;
    Currency currency;
    std::int64_t minor;
  };
  // Halves move away from zero on both sides: 1.005 EUR is 100.5 cents and gives 101, -1.005 gives
  // -101. The literal 92233720368547758.0 is stored as 92233720368547760, the nearest double;
  // times 100 that exceeds kMax. NaN gives 0.
  const std::vector<Row> table = {
      {1.005, Currency::EUR, 101},
      {0.285, Currency::EUR, 29},
      {9.995, Currency::EUR, 1000},
      {2.675, Currency::CHF, 268},
      {45.678, Currency::EUR, 4568},
      {60.004, Currency::EUR, 6000},
      {72.5, Currency::EUR, 7250},
      {1000, Currency::EUR, 100000},
      {1000.01, Currency::EUR, 100001},
      {0.005, Currency::EUR, 1},
      {0.0049, Currency::EUR, 0},
      {5e-324, Currency::EUR, 0},
      {0, Currency::EUR, 0},
      {-0.0, Currency::EUR, 0},
      {-1, Currency::EUR, -100},
      {-1.005, Currency::EUR, -101},
      {12.6, Currency::MGA, 13},
      {12.5, Currency::MGA, 13},
      {12.4999, Currency::MGA, 12},
      {-0.5, Currency::MGA, -1},
      {5000000, Currency::MGA, 5000000},
      {5000001, Currency::MGA, 5000001},
      {92233720368547758.0, Currency::EUR, kMax},  // 9.2e18 cents: past the range
      {9.2e18, Currency::MGA, 9200000000000000000},
      {1e19, Currency::MGA, kMax},
      {1e300, Currency::EUR, kMax},
      {-1e300, Currency::EUR, kMin},
      {std::numeric_limits<double>::infinity(), Currency::EUR, kMax},
      {-std::numeric_limits<double>::infinity(), Currency::MGA, kMin},
      {std::numeric_limits<double>::quiet_NaN(), Currency::EUR, 0},
  };
  for (const auto& row : table) {
    EXPECT_EQ(minor_units_from_decimal(row.amount, row.currency), row.minor)
        << row.amount << " " << row.currency.code();
  }
}

TEST(MinorUnits, MajorUnitsDivideByTheCurrencyDecimals) {
  // Exact equality holds for a single division: 4568 / 100 rounds to the same double as the
  // literal 45.68. Multiplying by 0.01 could differ in the last bit.
  EXPECT_EQ(major_units(4568, Currency::EUR), 45.68);
  EXPECT_EQ(major_units(101, Currency::CHF), 1.01);
  EXPECT_EQ(major_units(13, Currency::MGA), 13.0);
  EXPECT_EQ(major_units(-100, Currency::EUR), -1.0);
}
