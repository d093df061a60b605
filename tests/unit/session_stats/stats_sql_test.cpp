/*
 * Checks two building blocks of the statistics below the command layer: the SQL expression that
 * reads a stored session start, and the decimals of each currency. The expression is evaluated
 * over a one-row subselect, so no session has to be inserted.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;

class StatsSql : public tolvarek_test::StatsFixture {
 protected:
  // The subselect takes the alias as its name, so the expression finds its date_start column
  // there. A NULL result, meaning an unreadable start, becomes nullopt.
  std::optional<std::string> start_of(const std::string& date_start, const std::string& alias = "s") {
    auto st =
        conn().prepare("SELECT " + stats::session_datetime_sql(alias) + " FROM (SELECT ?1 AS date_start) " + alias);
    st.bind(1, std::string_view(date_start));
    st.step();
    if (st.column_is_null(0)) return std::nullopt;
    return st.column_text(0);
  }
};

}  // namespace

TEST_F(StatsSql, SessionStartsReadAsLocalDateTimes) {
  struct Case {
    std::string stored;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"2024-03-01T10h05", "2024-03-01 10:05:00"},
      {"2024-03-01T10:05", "2024-03-01 10:05:00"},
      {"2024-03-01T10:05:59+02:00", "2024-03-01 10:05:00"},  // cut to the minute, no shift
      {"2024-02-29T23h59", "2024-02-29 23:59:00"},
      {"2024-3-1T10h00", std::nullopt},
      {"someday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_of(c.stored), c.read) << c.stored;
    // A second alias shows that the expression does not hard-code "s".
    EXPECT_EQ(start_of(c.stored, "sp"), c.read) << c.stored;
  }
  EXPECT_EQ(std::string(stats::SESSION_DATETIME_SQL), stats::session_datetime_sql("s"));
}

TEST(StatsCurrencies, DecimalsOfTheThreeCurrencies) {
  EXPECT_EQ(stats::currency_decimals("EUR").value(), 2u);
  EXPECT_EQ(stats::currency_decimals("CHF").value(), 2u);
  EXPECT_EQ(stats::currency_decimals("MGA").value(), 0u);
  for (const char* code : {"eur", "XYZ", "", " EUR"}) {
    const auto d = stats::currency_decimals(code);
    // Stops here on success, because error() is read next.
    ASSERT_FALSE(d) << code;
    EXPECT_EQ(d.error().message(), "[session_stats] unknown currency: " + std::string(code));
  }
}
