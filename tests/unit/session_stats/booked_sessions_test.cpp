// Sessions booked through the session use case, then read by the statistics: what the booking
// writes (start form, copied minor amount, currency) is what the figures read.
#include <gtest/gtest.h>

#include <string>

#include "domain/local_time.h"
#include "services/session_stats/stats_service.h"
#include "services/sessions/session_service.h"
#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;
namespace sessions = tolvarek_desktop::services::sessions;
namespace domain = tolvarek_desktop::domain;

class BookedSessionStats : public tolvarek_test::StatsFixture {
 protected:
  // Books one session at its own instant, so that no two bookings share a creation time.
  void book(std::int64_t patient, const std::string& start, const std::string& status, const std::string& payment,
            std::int64_t tariff, std::optional<std::string> method = std::nullopt) {
    tolvarek_types::CreateSessionInput in;
    in.patient_id = patient;
    in.date_start = start;
    in.duration_min = 45;
    in.modality = "remote";
    in.motive = booked_ == 0 ? "new_patient" : "follow_up";  // the rule for a first session
    in.status = status;
    in.payment_status = payment;
    in.tariff_id = tariff;
    in.payment_method = std::move(method);
    const auto clock = domain::FixedClock::at_epoch_seconds(1749981600 + booked_++);
    const auto created = sessions::create_session(*db_, in, clock);
    ASSERT_TRUE(created) << created.error().message();
  }
  int booked_ = 0;
};

}  // namespace

TEST_F(BookedSessionStats, FiguresOfBookedSessions) {
  const auto p = patient();
  const auto eur = tariff("Séance", 6000);
  const auto chf = tariff("Séance CHF", 12050, "CHF");
  const auto missed = tariff("Absence", 2500, "EUR", false, true);
  book(p, "2025-03-14T09:05", "completed", "paid", eur, "Espèces");
  book(p, "2025-03-15T10h00", "no_show", "unpaid", missed);
  book(p, "2025-03-16T10h00", "completed", "paid", chf, "Chèque");

  const stats::DateRangeInput march{std::string("2025-03-01"), std::string("2025-03-31")};
  const auto later = domain::FixedClock::at_epoch_seconds(1893456000);  // 2030
  auto summary = stats::get_financial_summary(*db_, march, {}, later);
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_EQ(summary.value().size(), 2u);
  EXPECT_EQ(summary.value()[0].currency, "CHF");
  EXPECT_DOUBLE_EQ(summary.value()[0].total_revenue, 120.5);
  const auto& in_eur = summary.value()[1];
  EXPECT_DOUBLE_EQ(in_eur.total_revenue, 60.0);
  EXPECT_EQ(in_eur.session_count, 2u);  // held: the paid one and the no-show with its fee
  EXPECT_EQ(in_eur.unpaid_session_count, 1u);
  EXPECT_DOUBLE_EQ(in_eur.lost_revenue_no_show_unpaid, 25.0);  // the copied price of the no-show

  auto by_tariff = stats::get_revenue_by_tariff(*db_, march);
  ASSERT_TRUE(by_tariff);
  ASSERT_EQ(by_tariff.value().size(), 2u);
  EXPECT_EQ(by_tariff.value()[0].tariff_id, chf);
  EXPECT_EQ(by_tariff.value()[1].tariff_id, eur);
  EXPECT_DOUBLE_EQ(by_tariff.value()[1].percentage, 100.0);

  auto modality = stats::get_session_modality_stats(*db_, "2025-03-01", "2025-03-31");
  ASSERT_TRUE(modality);
  ASSERT_EQ(modality.value().size(), 1u);
  EXPECT_EQ(modality.value()[0].modality, "remote");
  EXPECT_EQ(modality.value()[0].count, 3u);

  auto latest = stats::get_latest_activity_date(*db_, later);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest.value(), "2025-03-16T10:00:00");
}
