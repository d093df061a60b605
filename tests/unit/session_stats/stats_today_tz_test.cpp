// The statistics that depend on today's date, with the clock pinned; CTest runs these under
// TZ=Europe/Paris, so the local day can differ from the UTC one.
#include <gtest/gtest.h>

#include <string>

#include "domain/local_time.h"
#include "services/session_stats/session_stats.h"
#include "services/session_stats/stats_service.h"
#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;
namespace domain = tolvarek_desktop::domain;
using tolvarek_test::StatsFixture;
using tolvarek_test::StatsSessionRow;

// A clock showing this local wall-clock time.
domain::FixedClock local_clock(int y, int mo, int d, int h, int mi) {
  const auto at = domain::earliest_local_instant({{y, mo, d}, h, mi, 0});
  EXPECT_TRUE(at.has_value());
  return domain::FixedClock::at_epoch_seconds(at.value_or(0));
}

class StatsToday : public StatsFixture {};

}  // namespace

TEST(StatsWeek, MondayToSundayAroundToday) {
  struct Case {
    domain::CivilDate today;
    domain::CivilDate monday;
    domain::CivilDate sunday;
  };
  const std::vector<Case> cases = {
      {{2024, 3, 4}, {2024, 3, 4}, {2024, 3, 10}},   // a Monday starts its own week
      {{2024, 3, 10}, {2024, 3, 4}, {2024, 3, 10}},  // a Sunday ends it
      {{2024, 3, 1}, {2024, 2, 26}, {2024, 3, 3}},   // across a leap month's end
      {{2025, 1, 1}, {2024, 12, 30}, {2025, 1, 5}},  // across the year
  };
  for (const auto& c : cases) {
    const auto [monday, sunday] = stats::week_of(c.today);
    EXPECT_EQ(monday, c.monday) << domain::format_date(c.today);
    EXPECT_EQ(sunday, c.sunday) << domain::format_date(c.today);
  }
}

TEST_F(StatsToday, DashboardCountsTheLocalWeekAndWhatIsHeldByNow) {
  const auto p = patient();
  const auto gone = patient(true);
  patient();
  const std::optional<std::int64_t> fee = 6000;
  session({.patient_id = p,
           .date_start = "2024-03-04T08h00",
           .status = "cancelled",
           .payment_status = "unpaid",
           .tariff_minor = fee});  // a late cancellation with its fee
  session({.patient_id = p, .date_start = "2024-03-10T18h00", .status = "no_show", .tariff_minor = fee});
  session({.patient_id = p, .date_start = "2024-03-11T08h00", .tariff_minor = fee});  // next Monday
  session({.patient_id = p,
           .date_start = "2024-03-03T23:59",
           .status = "to_do",
           .payment_status = std::nullopt,
           .tariff_minor = fee});
  session({.patient_id = p, .date_start = "2024-03-04T23h00", .payment_status = "unpaid", .tariff_minor = fee});
  session({.patient_id = p, .date_start = "2024-03-05T10h00", .status = "to_do", .payment_status = "unpaid"});
  session({.patient_id = gone, .date_start = "2024-03-05T10h00", .payment_status = "unpaid", .tariff_minor = fee});

  // 00:30 on Monday in Paris is still Sunday in UTC.
  const auto monday = local_clock(2024, 3, 4, 0, 30);
  auto stats_monday = stats::get_dashboard_stats(*db_, {true, false}, monday);
  ASSERT_TRUE(stats_monday) << stats_monday.error().message();
  EXPECT_EQ(stats_monday.value().total_patients, 2u);
  // Cancelled and soft-deleted patients' sessions of the week count; next Monday does not.
  EXPECT_EQ(stats_monday.value().sessions_this_week, 5u);
  // Nothing is held yet: the sessions of Monday come later in the day, a to_do never is held.
  EXPECT_EQ(stats_monday.value().unpaid_sessions, 0u);
  EXPECT_TRUE(stats_monday.value().indexing_ready);
  EXPECT_FALSE(stats_monday.value().embeddings_ready);

  auto stats_sunday = stats::get_dashboard_stats(*db_, {}, local_clock(2024, 3, 10, 23, 30));
  ASSERT_TRUE(stats_sunday);
  EXPECT_EQ(stats_sunday.value().sessions_this_week, 5u);
  // Monday's late cancellation and Monday evening's session; the past to_do ones still do not.
  EXPECT_EQ(stats_sunday.value().unpaid_sessions, 2u);
}

TEST_F(StatsToday, NoShowMonthsFollowTheLocalDate) {
  const auto p = patient();
  const auto gone = patient(true);
  sessions({.patient_id = p, .date_start = "2026-01-10T10h00", .status = "no_show"}, 3);
  sessions({.patient_id = p, .date_start = "2026-01-31T23h00"}, 9);
  sessions({.patient_id = p, .date_start = "2026-01-12T10h00", .status = "to_do"}, 4);
  sessions({.patient_id = gone, .date_start = "2026-01-12T10h00", .status = "no_show"}, 4);
  session({.patient_id = p, .date_start = "2025-12-12T10h00", .status = "cancelled"});
  session({.patient_id = p, .date_start = "2025-01-01T00h00", .status = "no_show"});

  auto january = stats::get_no_show_stats(*db_, local_clock(2026, 1, 15, 12, 0));
  ASSERT_TRUE(january) << january.error().message();
  const auto& s = january.value();
  EXPECT_EQ(s.current.label, "Janvier 2026");
  EXPECT_DOUBLE_EQ(s.current.rate, 25.0);
  EXPECT_EQ(s.current.no_show_count, 3u);
  EXPECT_EQ(s.current.total_count, 12u);
  EXPECT_EQ(s.previous_month.label, "Décembre 2025");
  EXPECT_EQ(s.previous_month.rate, 0.0);
  EXPECT_EQ(s.previous_month.total_count, 0u);
  EXPECT_EQ(s.previous_year.label, "Janvier 2025");
  EXPECT_DOUBLE_EQ(s.previous_year.rate, 100.0);
  EXPECT_FALSE(s.regional_average.has_value());

  // 00:30 on 1 February in Paris is still January in UTC.
  auto february = stats::get_no_show_stats(*db_, local_clock(2026, 2, 1, 0, 30));
  ASSERT_TRUE(february);
  EXPECT_EQ(february.value().current.label, "Février 2026");
  EXPECT_EQ(february.value().previous_month.label, "Janvier 2026");
  EXPECT_EQ(february.value().previous_month.total_count, 12u);
}
