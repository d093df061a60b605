// One practice with a session of every kind, and the figure each screen shows over it: the same
// word counts the same sessions on the dashboard, in the finances view, on the activity page,
// in the patient lists and on the patient's billing tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "domain/local_time.h"
#include "services/patients/patient_query.h"
#include "services/session_stats/session_stats.h"
#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;
namespace services = tolvarek_desktop::services;
using tolvarek_test::StatsFixture;
using tolvarek_test::StatsSessionRow;

// Noon of the day the figures are read; "later today" is the afternoon of the same day.
constexpr std::string_view kNow = "2026-12-28 12:00:00";

class FigureMeanings : public StatsFixture {
 protected:
  void SetUp() override {
    StatsFixture::SetUp();
    patient_ = patient();
    const auto standard = tariff("Séance", 6000);
    const auto no_fee = tariff("Annulation", 0, "EUR", true, true);
    const auto late = tariff("Annulation tardive", 3000, "EUR", false, true);
    const auto row = [&](std::string start, std::string status, std::optional<std::string> paid,
                         std::optional<std::string> billing, std::int64_t tariff_id) {
      StatsSessionRow r;
      r.patient_id = patient_;
      r.date_start = std::move(start);
      r.status = std::move(status);
      r.payment_status = std::move(paid);
      r.billing_status = std::move(billing);
      r.tariff_id = tariff_id;
      return r;
    };
    // Held: completed, paid and invoiced.
    session(row("2026-12-01T10h00", "completed", "paid", "invoiced", standard));
    // Held, invoiced and not paid: unpaid, and waiting for its payment.
    session(row("2026-12-02T10h00", "completed", "unpaid", "invoiced", standard));
    // Held, neither invoiced nor paid; the payment status absent means unpaid.
    session(row("2026-12-03T10h00", "completed", std::nullopt, std::nullopt, standard));
    // Held, paid, not invoiced: still to bill. Billed 45 €, so that what was paid and what was
    // invoiced come to different sums.
    auto paid_not_invoiced = row("2026-12-27T10h00", "completed", "paid", "pending", standard);
    paid_not_invoiced.billed_minor = 4500;
    session(paid_not_invoiced);
    // Held at 0 €: nothing to pay, nothing to bill.
    auto free = row("2026-12-04T10h00", "completed", "unpaid", "pending", standard);
    free.billed_minor = 0;
    session(free);
    // A no-show billed 0 € is not held; one with its fee is.
    session(row("2026-12-05T10h00", "no_show", "unpaid", "pending", no_fee));
    session(row("2026-12-06T10h00", "no_show", "unpaid", "pending", late));
    // A cancellation without a fee is not held; a late one with its fee is.
    session(row("2026-12-07T10h00", "cancelled", "unpaid", "pending", no_fee));
    session(row("2026-12-08T10h00", "cancelled", "unpaid", "pending", late));
    // Later today, and next month, whatever their statuses say: not held.
    session(row("2026-12-28T15h00", "completed", "unpaid", "pending", standard));
    session(row("2027-01-08T10h00", "completed", "unpaid", "pending", standard));
    session(row("2027-01-08T11h00", "to_do", "unpaid", "pending", standard));
    // A past session never marked done is not held either.
    session(row("2026-12-09T10h00", "to_do", "unpaid", "pending", standard));
    // A soft-deleted patient's session counts nowhere.
    auto gone = row("2026-12-10T10h00", "completed", "unpaid", "pending", standard);
    gone.patient_id = patient(true);
    session(gone);
    // The patient lists read the creation time the patient commands write.
    conn().prepare("UPDATE patient SET created_at = '2026-01-01T00:00:00+00:00'").step();
  }

  std::int64_t patient_ = 0;
};

TEST_F(FigureMeanings, EachWordCountsTheSameSessionsOnEveryScreen) {
  const auto dashboard = stats::query_dashboard_stats(conn(), "2026-12-28", "2027-01-03", kNow, {});
  auto finances = stats::query_financial_summary(conn(), all_time(), all_time(), kNow);
  ASSERT_TRUE(finances) << finances.error().message();
  ASSERT_EQ(finances.value().size(), 1u);
  const auto& money = finances.value()[0];
  auto december = stats::query_financial_summary(conn(), period("2026-12-01", "2026-12-31"),
                                                 period("2026-11-01", "2026-11-30"), kNow);
  ASSERT_TRUE(december);
  ASSERT_EQ(december.value().size(), 1u);
  auto buckets = stats::query_revenue_buckets(conn(), period("2026-12-01", "2026-12-31"), stats::Granularity::Year,
                                              all_time(), kNow);
  ASSERT_TRUE(buckets);
  ASSERT_EQ(buckets.value().size(), 1u);
  const auto billing = stats::query_patient_billing_summary(conn(), patient_, "2026-01-01", "2026-12-31", kNow);
  const auto latest = stats::query_latest_activity_date(conn(), kNow);
  const auto listed = services::list_all_patients(conn(), "2026", kNow);
  const auto found = services::search_patients_by_name(conn(), "%p%", "2026", kNow);
  const auto recent = services::list_recent_patients(conn(), 5, kNow);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(recent.size(), 1u);

  struct Figure {
    std::string where;
    double shown;
    double expected;
  };
  const std::vector<Figure> figures = {
      // "Séances impayées": the held sessions with an amount, not paid (the 2nd, 3rd, and the
      // no-show and the late cancellation with their fees).
      {"dashboard: Séances impayées", static_cast<double>(dashboard.unpaid_sessions), 4},
      {"finances, all data: Séances impayées", static_cast<double>(money.unpaid_session_count), 4},
      {"finances, December: Séances impayées", static_cast<double>(december.value()[0].unpaid_session_count), 4},
      {"finances breakdown: unpaid", static_cast<double>(buckets.value()[0].unpaid_count), 4},
      {"patient billing: unpaid count", static_cast<double>(billing.unpaid_count), 4},
      {"patient billing: unpaid amount", billing.unpaid_amount, 60 + 60 + 30 + 30},
      // "Séances": every held session, paid or not, the one at 0 € included.
      {"finances, all data: Séances", static_cast<double>(money.session_count), 7},
      {"finances, December: Séances", static_cast<double>(december.value()[0].session_count), 7},
      {"finances breakdown: Séances", static_cast<double>(buckets.value()[0].session_count), 7},
      {"finances: revenue", money.total_revenue, 60 + 45},
      {"finances: average per held session", money.average_revenue_per_session, (60.0 + 45) / 7},
      // "Séances à facturer": held, with an amount, not invoiced, paid or not.
      {"patient billing: Séances à facturer", static_cast<double>(billing.sessions_to_bill), 4},
      // "Facturé sur la période": the invoiced sessions only; "En attente de paiement": the
      // invoiced ones not paid.
      {"patient billing: Facturé", billing.invoiced_amount, 120},
      {"patient billing: En attente de paiement", billing.invoiced_unpaid_amount, 60},
      {"patient billing: collected", billing.revenue_total, 60 + 45},
  };
  for (const auto& f : figures) EXPECT_DOUBLE_EQ(f.shown, f.expected) << f.where;

  // "Dernière séance": the last held session, never the future or the cancelled ones.
  EXPECT_EQ(latest, std::optional<std::string>("2026-12-27T10:00:00")) << "activity page";
  EXPECT_EQ(listed[0].last_session_date, std::optional<std::string>("2026-12-27T10h00")) << "patient list";
  EXPECT_EQ(found[0].last_session_date, std::optional<std::string>("2026-12-27T10h00")) << "patient search";
  EXPECT_EQ(recent[0].last_session_date, std::optional<std::string>("2026-12-27T10h00")) << "dashboard recents";
}

// A session is held from its start on: at that very second, and not a minute before. Every
// figure reads the one rule, so each must move together.
TEST_F(FigureMeanings, ASessionIsHeldFromItsStart) {
  const auto other = patient();
  conn().prepare("UPDATE patient SET created_at = '2026-01-01T00:00:00+00:00'").step();
  StatsSessionRow at_noon;
  at_noon.patient_id = other;
  at_noon.date_start = "2026-12-28T12h00";
  at_noon.payment_status = "unpaid";
  at_noon.tariff_minor = 6000;
  session(at_noon);

  struct Case {
    std::string now;
    std::uint64_t unpaid;
    std::int64_t to_bill;
    std::optional<std::string> last;
  };
  const std::vector<Case> cases = {
      {"2026-12-28 11:59:59", 4, 0, std::nullopt},
      {"2026-12-28 12:00:00", 5, 1, "2026-12-28T12h00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stats::query_dashboard_stats(conn(), "2026-12-28", "2027-01-03", c.now, {}).unpaid_sessions, c.unpaid)
        << c.now;
    EXPECT_EQ(stats::query_patient_billing_summary(conn(), other, "2026-01-01", "2026-12-31", c.now).sessions_to_bill,
              c.to_bill)
        << c.now;
    const auto recent = services::list_recent_patients(conn(), 5, c.now);
    const auto row = std::find_if(recent.begin(), recent.end(), [&](const auto& r) { return r.id == other; });
    ASSERT_NE(row, recent.end());
    EXPECT_EQ(row->last_session_date, c.last) << c.now;
  }
}

// The text "now" is written in: the local wall clock, seconds included, as the start
// expression writes a session's start.
TEST(HeldNow, TextIsTheLocalWallClock) {
  const auto at = tolvarek_desktop::domain::earliest_local_instant({{2026, 3, 5}, 7, 8, 9});
  ASSERT_TRUE(at);
  EXPECT_EQ(stats::stats_now_text(std::chrono::system_clock::time_point(std::chrono::seconds(*at))),
            "2026-03-05 07:08:09");
}

}  // namespace
