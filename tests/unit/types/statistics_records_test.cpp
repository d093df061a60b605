/*
 * Pins the JSON that the statistics records produce, down to key order and number format. The
 * figures are filled in by hand, so nothing here tests how they are computed, only how they are
 * written. Record names and field counts come from the message shape_of gets for an empty array.
 * The golden tests then cover defaults, absent comparison figures, values that are not finite, and
 * nested records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "types/record_test_support.h"
#include "types/statistics.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::shape_of;

}  // namespace

// Each row pairs the reader's message for "[]" with the record's name and number of fields. A
// field added to or removed from one of these records has to be reflected here and in the golden
// text.
TEST(StatisticsRecordsJson, NamesAndFieldCounts) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {shape_of<DashboardStats>(), "struct DashboardStats with 5 elements"},
      {shape_of<FinancialSummary>(), "struct FinancialSummary with 10 elements"},
      {shape_of<RevenueBucket>(), "struct RevenueBucket with 6 elements"},
      {shape_of<RevenueByTariff>(), "struct RevenueByTariff with 6 elements"},
      {shape_of<TherapyDurationStats>(), "struct TherapyDurationStats with 9 elements"},
      {shape_of<PatientEngagement>(), "struct PatientEngagement with 8 elements"},
      {shape_of<PatientFlow>(), "struct PatientFlow with 2 elements"},
      {shape_of<NoShowPeriodStats>(), "struct NoShowPeriodStats with 4 elements"},
      {shape_of<NoShowStats>(), "struct NoShowStats with 4 elements"},
      {shape_of<SessionStatusGroupStat>(), "struct SessionStatusGroupStat with 3 elements"},
      {shape_of<SessionModalityStat>(), "struct SessionModalityStat with 3 elements"},
  };
  // The rows leave out the common start of the message, which is put back before comparing.
  for (const auto& [found, expected] : table) EXPECT_EQ(found, "invalid length 0, expected " + expected);
}

TEST(StatisticsRecordsJson, Golden) {
  // A default record is written in full, with zeros and false, so a client receives the same five
  // keys before there is any data.
  EXPECT_EQ(to_json_text(DashboardStats{}),
            R"({"total_patients":0,"sessions_this_week":0,"unpaid_sessions":0,"indexing_ready":false,)"
            R"("embeddings_ready":false})");
  EXPECT_EQ(to_json_text(DashboardStats{120, 14, 3, true, false}),
            R"({"total_patients":120,"sessions_this_week":14,"unpaid_sessions":3,"indexing_ready":true,)"
            R"("embeddings_ready":false})");

  // Without a comparison period the three comparison keys are present and null.
  FinancialSummary plain{"EUR", 1200.0, 20, 60.0, 2, 120.0, 60.0, std::nullopt, std::nullopt, std::nullopt};
  // A currency with no sessions in the current period but some in the comparison period: the
  // current figures are 0.0, not null, and the comparison average is 650.5 / 10 = 65.05.
  // Currencies stay in separate records, and amounts are not added across them.
  FinancialSummary compared{"CHF", 0.0, 0, 0.0, 0, 0.0, 0.0, 650.5, 10, 65.05};
  EXPECT_EQ(to_json_text(std::vector<FinancialSummary>{plain, compared}),
            R"([{"currency":"EUR","total_revenue":1200.0,"session_count":20,"average_revenue_per_session":60.0,)"
            R"("unpaid_session_count":2,"lost_revenue_cancelled":120.0,"lost_revenue_no_show_unpaid":60.0,)"
            R"("comparison_total_revenue":null,"comparison_session_count":null,"comparison_average_revenue":null},)"
            R"({"currency":"CHF","total_revenue":0.0,"session_count":0,"average_revenue_per_session":0.0,)"
            R"("unpaid_session_count":0,"lost_revenue_cancelled":0.0,"lost_revenue_no_show_unpaid":0.0,)"
            R"("comparison_total_revenue":650.5,"comparison_session_count":10,"comparison_average_revenue":65.05}])");

  // A figure that is not finite is null, never a text.
  FinancialSummary broken{"EUR", std::nan(""), 0,   std::numeric_limits<double>::infinity(),
                          0,     0.0,          0.0, -std::numeric_limits<double>::infinity(),
                          0,     std::nan("")};
  // NaN and both infinities become null because JSON has no form for them. The comparison session
  // count is an integer, so its 0 stays 0: in this text only the count shows that a comparison was
  // set.
  EXPECT_EQ(to_json_text(broken),
            R"({"currency":"EUR","total_revenue":null,"session_count":0,"average_revenue_per_session":null,)"
            R"("unpaid_session_count":0,"lost_revenue_cancelled":0.0,"lost_revenue_no_show_unpaid":0.0,)"
            R"("comparison_total_revenue":null,"comparison_session_count":0,"comparison_average_revenue":null})");

  // The label is free text, a month in one bucket and "S1" in the other. An absent comparison is
  // null, which is different from a comparison revenue of 0.0.
  EXPECT_EQ(to_json_text(std::vector<RevenueBucket>{{"2026-03", "EUR", 360.0, 6, 1, std::nullopt},
                                                    {"S1", "EUR", 60.0, 1, 0, 120.0}}),
            R"([{"label":"2026-03","currency":"EUR","revenue":360.0,"session_count":6,"unpaid_count":1,)"
            R"("comparison_revenue":null},{"label":"S1","currency":"EUR","revenue":60.0,"session_count":1,)"
            R"("unpaid_count":0,"comparison_revenue":120.0}])");
  // The percentage is written with its full digits, 300 out of 360 being 83.33333333333333.
  // Rounding for display is left to whoever shows it.
  EXPECT_EQ(to_json_text(RevenueByTariff{4, "Séance", "EUR", 300.0, 5, 83.33333333333333}),
            R"({"tariff_id":4,"tariff_label":"Séance","currency":"EUR","revenue":300.0,"session_count":5,)"
            R"("percentage":83.33333333333333})");
  // The values agree with two therapies of 30 and 61 days: (30 + 61) / 2 = 45.5 for both average
  // and median, and (5 + 10) / 2 = 7.5 sessions. Minimum and maximum are integers and are written
  // without a decimal.
  EXPECT_EQ(to_json_text(TherapyDurationStats{2, 45.5, 30, 61, 45.5, 7.5, 5, 10, 7.5}),
            R"({"sample_size":2,"avg_days":45.5,"min_days":30,"max_days":61,"median_days":45.5,"avg_sessions":7.5,)"
            R"("min_sessions":5,"max_sessions":10,"median_sessions":7.5})");
  // One patient with 4 sessions.
  EXPECT_EQ(to_json_text(PatientEngagement{1, 0, 1, 0, 1, 0, 0, 0}),
            R"({"total_patients":1,"zero_session_patients":0,"total_active_patients":1,"single_session_patients":0,)"
            R"("above_3_sessions":1,"above_5_sessions":0,"above_10_sessions":0,"above_20_sessions":0})");
}

TEST(StatisticsRecordsJson, PatientAndSessionStatisticsGolden) {
  EXPECT_EQ(to_json_text(PatientFlow{7, 3}), R"({"new_patients":7,"returning_patients":3})");

  // The three months nest as objects in field order; the regional figure is always null.
  NoShowStats stats{{"Mars 2026", 25.0, 3, 12}, {"Février 2026", 0.0, 0, 0}, {"Mars 2025", 100.0, 1, 1}, std::nullopt};
  // 3 missed out of 12 gives 25.0, and 1 out of 1 gives 100.0, so the rate is a percentage and not
  // a fraction. The month with no sessions carries 0.0, a finite value, so its rate is not written
  // as null.
  EXPECT_EQ(to_json_text(stats),
            R"({"current":{"label":"Mars 2026","rate":25.0,"no_show_count":3,"total_count":12},)"
            R"("previous_month":{"label":"Février 2026","rate":0.0,"no_show_count":0,"total_count":0},)"
            R"("previous_year":{"label":"Mars 2025","rate":100.0,"no_show_count":1,"total_count":1},)"
            R"("regional_average":null})");

  // Shares of 2 and 1 out of 3 are written unrounded, so the printed parts need not add up to
  // exactly 100.
  EXPECT_EQ(to_json_text(std::vector<SessionStatusGroupStat>{{"completed", 2, 66.66666666666666},
                                                             {"cancelled_no_show", 1, 33.33333333333333}}),
            R"([{"group":"completed","count":2,"percentage":66.66666666666666},)"
            R"({"group":"cancelled_no_show","count":1,"percentage":33.33333333333333}])");
  // Shares of 3 and 1 out of 4 are whole percentages, and they still keep the decimal that marks a
  // floating point number.
  EXPECT_EQ(to_json_text(std::vector<SessionModalityStat>{{"in_person", 3, 75.0}, {"remote", 1, 25.0}}),
            R"([{"modality":"in_person","count":3,"percentage":75.0},{"modality":"remote","count":1,)"
            R"("percentage":25.0}])");
}
