/*
 * Checks the money statistics: the summary per currency, the revenue buckets over time and the
 * revenue per tariff. Tests store amounts in minor units through the fixture, run a query for a
 * period and sometimes a comparison period, and expect amounts in major units, kept apart by
 * currency. The money queries return a result that can hold an error, so tests assert success
 * before reading the value. Unless a row says otherwise its session is completed, paid and in EUR,
 * which is why many rows name only a date and an amount.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/session_stats/session_stats.h"
#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;
using stats::Granularity;
using tolvarek_test::StatsFixture;
using tolvarek_test::StatsSessionRow;

// Gives the revenue tests their own suite name on top of the shared fixture.
class RevenueStats : public StatsFixture {};

// Finds the record of one currency by linear search, so a test need not depend on record order.
// The pointer refers into the given vector and is valid only while that vector lives unchanged; it
// is null when the currency has no record, so callers assert it before use.
const tolvarek_types::FinancialSummary* currency_row(const std::vector<tolvarek_types::FinancialSummary>& rows,
                                                     const std::string& code) {
  for (const auto& r : rows)
    if (r.currency == code) return &r;
  return nullptr;
}

}  // namespace

TEST_F(RevenueStats, SummaryAppliesTheRevenueRuleAndAmountFallbacks) {
  const auto p = patient();
  const auto gone = patient(true);
  const auto t40 = tariff("Séance", 4000);
  // Revenue: billed, copied tariff amount, then a paid billed 0 that stays 0.
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .billed_minor = 5000, .tariff_minor = 9900});
  // A paid no-show is revenue, and with no billed amount the copied tariff amount is used.
  session({.patient_id = p, .date_start = "2024-03-02T10h00", .status = "no_show", .tariff_minor = 3000});
  // Falling back to the tariff here would add 40 and turn the total of 80 into 120. A stored 0 is
  // an amount, and only a missing one falls through.
  session({.patient_id = p, .date_start = "2024-03-03T10h00", .billed_minor = 0, .tariff_id = t40});
  // A cancelled session, even paid, is never revenue; with its fee it is a late cancellation,
  // held all the same.
  session({.patient_id = p, .date_start = "2024-03-04T10h00", .status = "cancelled", .billed_minor = 7000});
  // An unpaid no-show priced by its tariff, a completed session with no payment status.
  session({.patient_id = p,
           .date_start = "2024-03-05T10h00",
           .status = "no_show",
           .payment_status = "unpaid",
           .tariff_id = t40});
  session({.patient_id = p, .date_start = "2024-03-06T10h00", .payment_status = std::nullopt, .billed_minor = 1000});
  // Never revenue: a paid to_do session, and anything of a soft-deleted patient.
  session({.patient_id = p, .date_start = "2024-03-07T10h00", .status = "to_do", .billed_minor = 8000});
  session({.patient_id = gone, .date_start = "2024-03-01T10h00", .billed_minor = 100000});
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .currency = "MGA", .billed_minor = 12345});

  auto result = stats::query_financial_summary(conn(), all_time(), all_time(), tolvarek_test::kStatsNow);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result.value().size(), 2u);
  EXPECT_EQ(result.value()[0].currency, "EUR");  // grouped by code, ascending
  const auto& eur = result.value()[0];
  // 50 billed, 30 from the copied tariff amount and 0 for the session billed at nothing. The 99
  // copied next to the first billed amount is ignored, since the billed amount comes first.
  EXPECT_DOUBLE_EQ(eur.total_revenue, 80.0);
  // Held: everything but the to_do session, the cancellation with its fee included.
  EXPECT_EQ(eur.session_count, 6u);
  // The divisor is the number of held sessions, including those that brought in no revenue, and
  // not the three paid ones behind the 80.
  EXPECT_DOUBLE_EQ(eur.average_revenue_per_session, 80.0 / 6.0);
  // The unpaid no-show and the completed session without a payment status: a missing status counts
  // as unpaid.
  EXPECT_EQ(eur.unpaid_session_count, 2u);
  EXPECT_DOUBLE_EQ(eur.lost_revenue_cancelled, 70.0);
  // Only the unpaid no-show is lost, at its tariff's 4000 minor units. The paid no-show of March 2
  // is already in the revenue.
  EXPECT_DOUBLE_EQ(eur.lost_revenue_no_show_unpaid, 40.0);
  // An all-time comparison period means no comparison, so the optional fields stay empty and are
  // not filled with zeros.
  EXPECT_FALSE(eur.comparison_total_revenue || eur.comparison_session_count || eur.comparison_average_revenue);
  const auto& mga = result.value()[1];
  EXPECT_EQ(mga.currency, "MGA");
  // MGA amounts are not divided by 100 as the EUR ones are, so 12345 stored units stay 12345.
  EXPECT_DOUBLE_EQ(mga.total_revenue, 12345.0);  // no decimals
}

TEST_F(RevenueStats, LostRevenueFallsBackToTheConsultationDefaultInTheSessionCurrency) {
  const auto p = patient();
  // The cancellation default is written first, so a bare LIMIT 1 would meet it first.
  tariff("Annulation", 0, "EUR", true, true);
  // Both tariffs are defaults for EUR, but only this one may price a lost session. Taking the
  // cancellation default of 0 would make both EUR losses 0 instead of 60.
  tariff("Consultation", 6000, "EUR", true, false);
  session({.patient_id = p, .date_start = "2024-03-04T10h00", .status = "cancelled", .payment_status = "unpaid"});
  session({.patient_id = p, .date_start = "2024-03-05T10h00", .status = "no_show", .payment_status = "unpaid"});
  // A CHF session has no default in its currency: 0.
  session({.patient_id = p, .date_start = "2024-03-04T10h00", .status = "cancelled", .currency = "CHF"});

  auto result = stats::query_financial_summary(conn(), all_time(), all_time(), tolvarek_test::kStatsNow);
  ASSERT_TRUE(result);
  const auto* eur = currency_row(result.value(), "EUR");
  const auto* chf = currency_row(result.value(), "CHF");
  // CHF must have a record even though its only session is cancelled and worth 0; both pointers
  // are read below.
  ASSERT_TRUE(eur && chf);
  EXPECT_DOUBLE_EQ(eur->lost_revenue_cancelled, 60.0);
  EXPECT_DOUBLE_EQ(eur->lost_revenue_no_show_unpaid, 60.0);
  // The EUR default must not be borrowed for another currency, which would show 60 here.
  EXPECT_DOUBLE_EQ(chf->lost_revenue_cancelled, 0.0);
}

TEST_F(RevenueStats, SummaryPeriodsAndComparison) {
  const auto p = patient();
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .billed_minor = 5000});
  session({.patient_id = p, .date_start = "2024-03-31T23:30", .billed_minor = 2000});  // colon form, last day
  session({.patient_id = p, .date_start = "2024-04-01T00h00", .billed_minor = 9000});
  // The unreadable start falls in no bounded period, yet its 1.00 is part of the all-time total.
  session({.patient_id = p, .date_start = "garbage", .billed_minor = 100});  // only in all-time figures
  session({.patient_id = p, .date_start = "2023-03-10T10h00", .payment_status = "unpaid", .billed_minor = 4000});
  session({.patient_id = p, .date_start = "2023-03-10T10h00", .currency = "CHF", .billed_minor = 4000});

  struct Case {
    stats::StatsPeriod main;
    double revenue;
  };
  // March gives 50 + 20 = 70, and its last day alone gives 20, so a period may be a single day.
  // All time adds the 90 of April 1 and the 1 of the unreadable date, which makes 161. The unpaid
  // 2023 session adds nothing in any case.
  const std::vector<Case> cases = {
      {period("2024-03-01", "2024-03-31"), 70.0},
      {period("2024-03-31", "2024-03-31"), 20.0},
      {{std::string("2024-03-01"), std::nullopt}, 161.0},  // one bound: all time
      {all_time(), 161.0},
  };
  for (const auto& c : cases) {
    auto result = stats::query_financial_summary(conn(), c.main, all_time(), tolvarek_test::kStatsNow);
    ASSERT_TRUE(result);
    const auto* eur = currency_row(result.value(), "EUR");
    ASSERT_TRUE(eur);
    EXPECT_DOUBLE_EQ(eur->total_revenue, c.revenue) << c.main.from.value_or("-") << " " << c.main.to.value_or("-");
  }

  // March 2023 holds an EUR session held but not paid: the comparison revenue is 0, present,
  // over one held session; the CHF session of that month gives no CHF record, since CHF has
  // none in the main period.
  auto compared = stats::query_financial_summary(conn(), period("2024-03-01", "2024-03-31"),
                                                 period("2023-03-01", "2023-03-31"), tolvarek_test::kStatsNow);
  ASSERT_TRUE(compared);
  ASSERT_EQ(compared.value().size(), 1u);
  const auto& eur = compared.value()[0];
  // Present and zero differs from absent: a held but unpaid session fills all three fields, and
  // the average is 0 over 1 session.
  ASSERT_TRUE(eur.comparison_total_revenue && eur.comparison_session_count && eur.comparison_average_revenue);
  EXPECT_DOUBLE_EQ(*eur.comparison_total_revenue, 0.0);
  EXPECT_EQ(*eur.comparison_session_count, 1u);
  EXPECT_DOUBLE_EQ(*eur.comparison_average_revenue, 0.0);

  // An empty period answers no record at all; a reversed comparison holds nothing.
  auto empty =
      stats::query_financial_summary(conn(), period("2020-01-01", "2020-12-31"), all_time(), tolvarek_test::kStatsNow);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
  auto reversed = stats::query_financial_summary(conn(), period("2024-03-01", "2024-03-31"),
                                                 period("2024-03-31", "2024-03-01"), tolvarek_test::kStatsNow);
  ASSERT_TRUE(reversed);
  // The main record is still returned, with its comparison empty, when no session matches the
  // comparison period.
  EXPECT_FALSE(reversed.value()[0].comparison_total_revenue.has_value());
}

// The valid EUR session shows that one unknown code fails the whole statistic. The three queries
// must neither leave the bad session out nor return the EUR part, and they report the same kind
// and message.
TEST_F(RevenueStats, AnUnknownCurrencyFailsEveryMoneyStatistic) {
  const auto p = patient();
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .billed_minor = 5000});
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .currency = "XYZ", .billed_minor = 5000});
  const std::string expected = "[session_stats] unknown currency: XYZ";
  auto summary = stats::query_financial_summary(conn(), all_time(), all_time(), tolvarek_test::kStatsNow);
  auto buckets =
      stats::query_revenue_buckets(conn(), all_time(), Granularity::Year, all_time(), tolvarek_test::kStatsNow);
  auto by_tariff = stats::query_revenue_by_tariff(conn(), all_time());
  ASSERT_FALSE(summary);
  ASSERT_FALSE(buckets);
  ASSERT_FALSE(by_tariff);
  // The three results hold different value types but the same error type, so one loop over
  // pointers can check them all. The results outlive the loop, which keeps the pointers valid.
  for (const auto* error : {&summary.error(), &buckets.error(), &by_tariff.error()}) {
    EXPECT_EQ(error->kind(), tolvarek_desktop::services::ServiceError::Kind::Internal);
    EXPECT_EQ(error->message(), expected);
  }
}

// A key that does not read as a number falls back to the first label, while a number outside the
// range gives an empty label. For years this separates "x", which gives Janv, from "0", which
// gives nothing. Week keys run from 0 for Sunday, month keys are week numbers without a table to
// limit them, and the three longer granularities share the month names.
TEST(RevenueBucketLabels, KeysOfEachGranularity) {
  struct Case {
    Granularity granularity;
    std::string key;
    std::string label;
  };
  const std::vector<Case> cases = {
      {Granularity::Week, "0", "Sun"},
      {Granularity::Week, "6", "Sat"},
      {Granularity::Week, "+3", "Wed"},
      {Granularity::Week, "7", ""},
      {Granularity::Week, "x", "Sun"},
      {Granularity::Week, "", "Sun"},
      {Granularity::Week, "99999999999", "Sun"},  // overflow reads as 0
      {Granularity::Month, "1", "W1"},
      {Granularity::Month, "5", "W5"},
      {Granularity::Month, "12", "W12"},
      {Granularity::Month, "x", "W1"},
      {Granularity::Year, "01", "Janv"},
      {Granularity::Quarter, "02", "Févr"},
      {Granularity::Semester, "08", "Août"},
      {Granularity::Year, "12", "Déc"},
      {Granularity::Year, "0", ""},
      {Granularity::Year, "13", ""},
      {Granularity::Year, "x", "Janv"},
  };
  for (const auto& c : cases) EXPECT_EQ(stats::bucket_label(c.granularity, c.key), c.label) << c.key;
}

TEST_F(RevenueStats, BucketsMergePositionsAndCarryTheComparison) {
  const auto p = patient();
  // Monday 2024-03-04 to Sunday 2024-03-10.
  session({.patient_id = p, .date_start = "2024-03-04T10h00", .billed_minor = 5000});
  session({.patient_id = p, .date_start = "2024-03-10T10h00", .billed_minor = 2000});
  // The second Sunday session goes into the same bucket as the paid one. It raises the held and
  // unpaid counts but not the revenue.
  session({.patient_id = p, .date_start = "2024-03-10T11h00", .payment_status = "unpaid", .billed_minor = 2000});
  session({.patient_id = p, .date_start = "2024-03-06T10h00", .status = "to_do", .billed_minor = 2000});
  session({.patient_id = p, .date_start = "2024-03-06T10h00", .currency = "CHF", .billed_minor = 1500});

  auto week = stats::query_revenue_buckets(conn(), period("2024-03-04", "2024-03-10"), Granularity::Week, all_time(),
                                           tolvarek_test::kStatsNow);
  ASSERT_TRUE(week);
  std::vector<std::string> labels;
  // Joins label and currency, because a label alone does not identify a bucket: Wednesday occurs
  // once for EUR and once for CHF.
  for (const auto& b : week.value()) labels.push_back(b.label + "/" + b.currency);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0], "Sun/EUR");  // Sunday's key sorts first
  EXPECT_EQ(labels[1], "Mon/EUR");
  EXPECT_EQ(week.value()[0].revenue, 20.0);
  EXPECT_EQ(week.value()[0].session_count, 2u);  // held, paid or not
  EXPECT_EQ(week.value()[0].unpaid_count, 1u);
  // Wednesday: one bucket per currency, the to_do one present with zeros.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(week.value()[i].label, "Wed");
    // The order of the two currencies within a day is not fixed by this test, so each bucket is
    // checked according to the currency it carries.
    if (week.value()[i].currency == "EUR") {
      EXPECT_EQ(week.value()[i].revenue, 0.0);
      EXPECT_EQ(week.value()[i].session_count, 0u);
    } else {
      EXPECT_EQ(week.value()[i].revenue, 15.0);
    }
  }
}

TEST_F(RevenueStats, MonthAndYearBuckets) {
  const auto p = patient();
  // Weeks are blocks of seven days counted from the 1st, not calendar weeks: day 30 gives (30 - 1)
  // / 7 + 1 = 5, day 7 gives 1 and day 8 gives 2.
  session({.patient_id = p, .date_start = "2024-01-30T10h00", .billed_minor = 3000});  // W5
  session({.patient_id = p, .date_start = "2024-02-07T10h00", .billed_minor = 1000});  // W1
  session({.patient_id = p, .date_start = "2024-02-08T10h00", .billed_minor = 1000});  // W2
  session({.patient_id = p, .date_start = "2023-01-15T10h00", .billed_minor = 4400});  // a year before
  session({.patient_id = p, .date_start = "2023-10-15T10h00", .billed_minor = 700});   // no 2024 October
  session({.patient_id = p, .date_start = "not a date", .billed_minor = 900});         // no bucket at all

  // One bound only: all of history, the weeks of every month merged.
  auto month = stats::query_revenue_buckets(conn(), {std::nullopt, std::string("2024-12-31")}, Granularity::Month,
                                            all_time(), tolvarek_test::kStatsNow);
  ASSERT_TRUE(month);
  std::vector<std::string> labels;
  for (const auto& b : month.value()) labels.push_back(b.label);
  // W3 comes from the two sessions on the 15th in 2023, which shows that the single bound limits
  // nothing. W4 has no session and therefore no bucket, so the list may have gaps.
  EXPECT_EQ(labels, (std::vector<std::string>{"W1", "W2", "W3", "W5"}));

  auto year = stats::query_revenue_buckets(conn(), period("2024-01-01", "2024-12-31"), Granularity::Year,
                                           period("2023-01-01", "2023-12-31"), tolvarek_test::kStatsNow);
  ASSERT_TRUE(year);
  // Buckets come from the main period alone. October 2023 has revenue in the comparison but no
  // 2024 counterpart, so it adds no third bucket.
  ASSERT_EQ(year.value().size(), 2u);
  EXPECT_EQ(year.value()[0].label, "Janv");
  ASSERT_TRUE(year.value()[0].comparison_revenue);
  // January 2024 is paired with January 2023 by month, so the 4400 minor units of that session
  // appear here.
  EXPECT_DOUBLE_EQ(*year.value()[0].comparison_revenue, 44.0);
  EXPECT_EQ(year.value()[1].label, "Févr");
  EXPECT_FALSE(year.value()[1].comparison_revenue);  // February 2023 had nothing

  // The quarter before holds other month keys: nothing to compare.
  auto quarter = stats::query_revenue_buckets(conn(), period("2024-01-01", "2024-03-31"), Granularity::Quarter,
                                              period("2023-10-01", "2023-12-31"), tolvarek_test::kStatsNow);
  ASSERT_TRUE(quarter);
  // October 2023 does hold 7.00 of revenue, but its month matches neither January nor February.
  // Pairing buckets by position would wrongly give January a comparison.
  for (const auto& b : quarter.value()) EXPECT_FALSE(b.comparison_revenue) << b.label;
}

TEST_F(RevenueStats, RevenueByTariffSharesPerCurrency) {
  const auto p = patient();
  const auto big = tariff("Longue", 30000);
  const auto small = tariff("Courte", 10000);
  // Has an id and an amount but no label. It must be reported as "Unknown" under its own id, apart
  // from the sessions without a tariff, which share that label under id 0.
  const auto nameless = tariff(std::nullopt, 500, "CHF");
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .tariff_id = small});
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .tariff_id = big});
  session({.patient_id = p, .date_start = "2024-03-02T10h00", .status = "cancelled", .tariff_id = small});
  // The same tariff used in a second currency gets a second row. The billed 25 takes precedence
  // over the tariff's own 300.
  session(
      {.patient_id = p, .date_start = "2024-03-02T10h00", .currency = "CHF", .billed_minor = 2500, .tariff_id = big});
  session({.patient_id = p, .date_start = "2024-03-02T10h00", .currency = "CHF", .tariff_id = nameless});
  // Paid sessions without a tariff, as imports leave them: their own group.
  session({.patient_id = p, .date_start = "2024-03-03T10h00", .billed_minor = 1500});
  session({.patient_id = p, .date_start = "2024-03-04T10h00", .billed_minor = 1500});
  // A tariff without revenue gives no row.
  tariff("Sans séance", 9900);

  auto result = stats::query_revenue_by_tariff(conn(), period("2024-03-01", "2024-03-31"));
  ASSERT_TRUE(result) << result.error().message();
  struct Expected {
    std::int64_t id;
    std::string label;
    std::string currency;
    double revenue;
    std::uint64_t count;
    double percentage;
  };
  // Each share is taken within its own currency, over 300 + 100 + 30 = 430 EUR and 25 + 5 = 30
  // CHF, so each currency adds up to 100 percent. The rows are in falling order of revenue, 300,
  // 100, 30, 25, 5. The cancelled session leaves Courte at 100 with a count of 1.
  const std::vector<Expected> expected = {
      {big, "Longue", "EUR", 300.0, 1, 300.0 / 430.0 * 100.0},
      {small, "Courte", "EUR", 100.0, 1, 100.0 / 430.0 * 100.0},
      {0, "Unknown", "EUR", 30.0, 2, 30.0 / 430.0 * 100.0},
      {big, "Longue", "CHF", 25.0, 1, 25.0 / 30.0 * 100.0},
      {nameless, "Unknown", "CHF", 5.0, 1, 5.0 / 30.0 * 100.0},
  };
  // Asserted before the loop, because the loop indexes the result by the expected size.
  ASSERT_EQ(result.value().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = result.value()[i];
    EXPECT_EQ(row.tariff_id, expected[i].id) << i;
    EXPECT_EQ(row.tariff_label, expected[i].label) << i;
    EXPECT_EQ(row.currency, expected[i].currency) << i;
    EXPECT_DOUBLE_EQ(row.revenue, expected[i].revenue) << i;
    EXPECT_EQ(row.session_count, expected[i].count) << i;
    EXPECT_DOUBLE_EQ(row.percentage, expected[i].percentage) << i;
  }

  auto none = stats::query_revenue_by_tariff(conn(), period("2020-01-01", "2020-12-31"));
  // A period without revenue is a success with no rows, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
}

TEST_F(RevenueStats, TwoTariffsSplitSeventyFiveTwentyFive) {
  const auto p = patient();
  const auto a = tariff("A", 3000);
  const auto b = tariff("B", 1000);
  // The smaller tariff is used first, so finding the 75 percent row in front shows that order
  // follows revenue and not insertion.
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .tariff_id = b});
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .tariff_id = a});
  auto result = stats::query_revenue_by_tariff(conn(), all_time());
  ASSERT_TRUE(result);
  ASSERT_EQ(result.value().size(), 2u);
  // 30 / 40 and 10 / 40 are exact in binary, so the shares can be compared without tolerance.
  EXPECT_EQ(result.value()[0].percentage, 75.0);
  EXPECT_EQ(result.value()[1].percentage, 25.0);
}
