#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "domain/local_time.h"
#include "imports/import_fixture.h"
#include "services/imports/doctolib/doctolib_csv.h"
#include "services/imports/doctolib/doctolib_import.h"
#include "services/imports/doctolib/doctolib_scan.h"

// Run under TZ=Europe/Paris (see tests/CMakeLists.txt): the agenda's times are the practice's.
using namespace tolvarek_desktop;
namespace dl = services::doctolib_import;

namespace {

const std::string kHeader = "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom";

// 28 December 2026 at 23:30 UTC: already 29 December, 00:30, in Paris.
domain::FixedClock just_after_local_midnight() {
  using namespace std::chrono;
  return domain::FixedClock(sys_days{year{2026} / 12 / 28} + hours{23} + minutes{30});
}

class DoctolibToday : public tolvarek_test::ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    tariffs_ = add_doctolib_tariffs();
  }
  DoctolibTariffs tariffs_;
};

// "Today" is the practice's wall clock, date and time: just after midnight in Paris the UTC date
// is still yesterday, and an appointment later today is still ahead.
TEST_F(DoctolibToday, UpcomingRowsCountThoseWhoseStartHasPassed) {
  const auto clock = just_after_local_midnight();
  const std::string csv = kHeader + "\n" +
                          "28/12/2026;23h59;A;m;À venir;P;N;F\n"  // yesterday
                          "29/12/2026;00h10;A;m;a VENIR;P;N;F\n"  // today, passed (the UTC date says tomorrow)
                          "29/12/2026;00h30;A;m;À venir;P;N;F\n"  // starts now: no longer ahead
                          "29/12/2026;09h00;A;m;À venir;P;N;F\n"  // later today: still ahead
                          "30/12/2026;08h00;A;m;À venir;P;N;F\n"  // tomorrow
                          "nonsense;9h;A;m;À venir;P;N;F\n"       // unreadable: never ahead
                          "29/12/2026;00h10;A;m;Vu;P;N;F\n";      // not upcoming
  auto r = dl::parse_doctolib_csv(csv, clock);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().upcoming_rows, 4u);

  const auto now = dl::practice_now(clock);
  EXPECT_EQ(now, (domain::LocalDateTime{{2026, 12, 29}, 0, 30, 0}));
  struct Case {
    const char* date;
    const char* time;
    bool ahead;
  };
  const Case cases[] = {{"29/12/2026", "00h31", true}, {"29/12/2026", "00h30", false}, {"29/12/2026", "", false},
                        {"2026-12-29", "9:00", true},  {"30/12/2026", "", true},       {"29/12/2026", "25h00", false},
                        {"31/12/2025", "23h59", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    EXPECT_EQ(dl::starts_ahead(c.date, c.time, now), c.ahead);
  }
}

// Appointments later on the day of the import are planned sessions; the practice's clock says
// which have passed, and just after midnight in Paris the UTC date is still yesterday.
TEST_F(DoctolibToday, TodaysAppointmentsStillAheadArePlannedSessions) {
  const auto clock = just_after_local_midnight();
  const std::string csv =
      "ID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom\r\n"
      "t1;29/12/2026;09h00;45;Cabinet;Suivi;À venir;P1;Lefèvre;Anaïs\r\n"
      "t2;29/12/2026;14h30;45;Cabinet;Suivi;À venir;P1;Lefèvre;Anaïs\r\n"
      "t3;29/12/2026;00h10;45;Cabinet;Suivi;À venir;P1;Lefèvre;Anaïs\r\n"
      "t4;29/12/2026;17h00;45;Cabinet;Suivi;Annulé par le patient;P1;Lefèvre;Anaïs\r\n"
      "t5;28/12/2026;10h00;45;Cabinet;Suivi;Honoré;P1;Lefèvre;Anaïs\r\n";
  auto conn = db_->connection();
  auto s = dl::scan_doctolib_csv(*conn, csv, clock);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s.value().future_rows, 3u);
  EXPECT_EQ(s.value().upcoming_rows, 1u);
  EXPECT_EQ(s.value().completed_rows, 1u);

  const dl::DoctolibImportOptions options{"skip", "request", tariffs_.honored, tariffs_.no_show, tariffs_.cancelled,
                                          true,   &clock};
  auto r = dl::doctolib_import_csv_internal(*conn, csv, options, {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().inserted_rows, 4u);
  EXPECT_EQ(r.value().skipped_rows, 1u);
  EXPECT_EQ(text("SELECT group_concat(date_start || ' ' || status || ' ' || payment_status, ', ') "
                 "FROM (SELECT * FROM session ORDER BY date_start)"),
            "2026-12-28T10h00 completed paid, 2026-12-29T09h00 to_do unpaid, 2026-12-29T14h30 to_do unpaid, "
            "2026-12-29T17h00 cancelled unpaid");
}

}  // namespace
