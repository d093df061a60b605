/*
 * Runs the full, recent and remaining-quota patient lists against small sets of patients and
 * sessions, and checks who appears, in which order and with which counts. The commands are given
 * no year here, so their tests build session dates from the current local year. The last fixture
 * calls the query functions with a fixed year and time instead, which makes its results
 * independent of today. Another fixture shifts the time zone of the process to check where a local
 * year begins, and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "domain/local_time.h"
#include "patients/patient_fixture.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

class PatientLists : public tolvarek_test::PatientFixture {
 protected:
  // Returns JSON null when no item has the id, so a caller can test for absence with is_null.
  json by_id(const json& list, std::int64_t id) {
    for (const auto& item : list)
      if (item["id"] == id) return item;
    return nullptr;
  }
};

TEST_F(PatientLists, EmptyVaultGivesEmptyLists) {
  // Without patients the reply must be an empty array, not null, and the commands must work
  // without arguments.
  for (const char* name : {"get_all_patients", "get_recent_patients", "get_patients_with_remaining_mutuelle"}) {
    auto r = call(name);
    ASSERT_TRUE(r.ok) << name;
    EXPECT_EQ(r.value, json::array()) << name;
  }
}

TEST_F(PatientLists, FullListCountsSessionsAndRemainingQuota) {
  const std::string year = this_local_year();
  const std::string last_year = std::to_string(std::stoi(year) - 1);
  const std::int64_t none = create({{"last_name", "aucun"}, {"mutuelle_sessions", 3}});
  const std::int64_t busy = create({{"last_name", "busy"}, {"mutuelle_sessions", 3}});
  const std::int64_t over = create({{"last_name", "over"}, {"mutuelle_sessions", 1}});
  const std::int64_t gone = create({{"last_name", "gone"}});
  // Of the five sessions of this patient, two use up quota: the invoiced one and the paid one
  // dated this year. That leaves 3 - 2 = 1. The pending ones and the one paid last year do not
  // count.
  add_session(busy, year + "-01-10T09h00", "completed", "invoiced");
  add_session(busy, year + "-02-10T09h00", "cancelled", "paid");     // status plays no part
  add_session(busy, year + "-03-10T09h00", "completed", "pending");  // not billed yet
  add_session(busy, last_year + "-12-31T23h30", "completed", "paid");
  add_session(busy, "2999-01-01T10h00", "to_do", "pending");  // the latest start, but not held
  add_session(over, year + "-01-10T09h00", "completed", "paid");
  add_session(over, year + "-01-11T09h00", "completed", "paid");
  add_session(gone, year + "-01-10T09h00");
  // The session is added first, so the deleted patient would show up with a count if the list did
  // not leave deleted patients out.
  ASSERT_TRUE(call("delete_patient", {{"id", gone}}).ok);
  // Written straight to the table; a non-null portal id is what has_portal_space is expected to
  // report.
  exec("UPDATE patient SET portal_patient_id = 'p-1' WHERE id = " + std::to_string(over));

  auto r = call("get_all_patients");
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_TRUE(by_id(r.value, gone).is_null());
  const json n = by_id(r.value, none);
  EXPECT_EQ(n["session_count"], 0);
  EXPECT_TRUE(n["last_session_date"].is_null());
  EXPECT_EQ(n["remaining_mutuelle"], 3);
  EXPECT_EQ(n["has_portal_space"], false);
  // Pins the number of members in an item, so adding or dropping one in the reply has to be
  // matched here.
  EXPECT_EQ(n.size(), 12u);
  const json b = by_id(r.value, busy);
  // The plain count takes in cancelled, unbilled and future sessions alike.
  EXPECT_EQ(b["session_count"], 5);
  // The last session is the last one held: completed and started, never one to come or a
  // cancellation without a fee. Which of this year's sessions have started depends on today.
  const std::string now = tolvarek_desktop::domain::format_session_start(
      tolvarek_desktop::domain::local_at(std::chrono::system_clock::now()));
  // The fallback has started whatever today is, since it lies in the previous year. The candidates
  // run from early to late, so the last one that has started wins: on 5 February that is the
  // January session, from 10 March at 09h00 the March one. The cancelled February session is left
  // out.
  std::string held = last_year + "-12-31T23h30";
  for (const std::string& start : {year + "-01-10T09h00", year + "-03-10T09h00"}) {
    // Comparing text works because the form has fixed width and runs from year down to minute, so
    // text order is time order.
    if (start <= now) held = start;
  }
  EXPECT_EQ(b["last_session_date"], held);
  EXPECT_EQ(b["remaining_mutuelle"], 1);
  const json o = by_id(r.value, over);
  EXPECT_EQ(o["remaining_mutuelle"], 0);  // never below zero
  EXPECT_EQ(o["has_portal_space"], true);

  auto m = call("get_patients_with_remaining_mutuelle");
  ASSERT_TRUE(m.ok);
  // The patient with a quota of 1 and two paid sessions is gone from this list, though the full
  // list still shows that patient with 0.
  ASSERT_EQ(m.value.size(), 2u);
  EXPECT_EQ(m.value[0]["id"], none);  // AUCUN before BUSY
  EXPECT_EQ(m.value[0]["invoiced_this_year"], 0);
  EXPECT_EQ(m.value[0]["remaining_sessions"], 3);
  EXPECT_EQ(m.value[1]["id"], busy);
  EXPECT_EQ(m.value[1]["invoiced_this_year"], 2);
  EXPECT_EQ(m.value[1]["remaining_sessions"], 1);
}

TEST_F(PatientLists, MutuelleListOmitsUsedUpAndUncoveredPatients) {
  const std::string year = this_local_year();
  const std::int64_t nine = create({{"last_name", "nine"}, {"mutuelle_sessions", 10}});
  const std::int64_t ten = create({{"last_name", "ten"}, {"mutuelle_sessions", 10}});
  create({{"last_name", "zero"}, {"mutuelle_sessions", 0}});
  const std::int64_t null_quota = create({{"last_name", "nullq"}, {"mutuelle_sessions", 5}});
  // Set by SQL after a normal creation with 5, to get a patient whose quota is missing rather than
  // zero.
  exec("UPDATE patient SET mutuelle_sessions = NULL WHERE id = " + std::to_string(null_quota));
  // The digit after "1" gives the days 10 to 18, so nine of ten sessions are used and one remains.
  // The next loop reaches day 19 and uses up all ten. The dates may lie ahead of today, as the
  // quota looks at the year and the billing state.
  for (int i = 0; i < 9; ++i) add_session(nine, year + "-01-1" + std::to_string(i) + "T09h00", "completed", "invoiced");
  for (int i = 0; i < 10; ++i) add_session(ten, year + "-02-1" + std::to_string(i) + "T09h00", "completed", "paid");
  auto m = call("get_patients_with_remaining_mutuelle");
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m.value.size(), 1u);
  EXPECT_EQ(m.value[0]["id"], nine);
  EXPECT_EQ(m.value[0]["remaining_sessions"], 1);
  EXPECT_EQ(m.value[0].size(), 8u);
  auto all = call("get_all_patients");
  EXPECT_EQ(by_id(all.value, null_quota)["remaining_mutuelle"], 0);
}

TEST_F(PatientLists, FullListSortsByteWise) {
  create({{"last_name", "x"}, {"first_name", "b"}});
  create({{"last_name", "x"}, {"first_name", "a"}});
  const std::int64_t lower = create({{"last_name", "aaa"}});
  // Needs SQL because creation through the command upper-cases the last name, as the expected "X"
  // and "ZED" show.
  exec("UPDATE patient SET last_name = 'aaa' WHERE id = " + std::to_string(lower));  // stored lower-case
  create({{"last_name", "zed"}});
  auto r = call("get_all_patients");
  ASSERT_EQ(r.value.size(), 4u);
  EXPECT_EQ(r.value[0]["last_name"], "X");
  // Equal last names fall back to the first name, so A precedes B although B was created first.
  EXPECT_EQ(r.value[0]["first_name"], "A");
  EXPECT_EQ(r.value[1]["first_name"], "B");
  EXPECT_EQ(r.value[2]["last_name"], "ZED");
  EXPECT_EQ(r.value[3]["last_name"], "aaa");  // upper-case Z before lower-case a
}

TEST_F(PatientLists, RecentPatientsLimitAndOrder) {
  const std::int64_t with = create({{"last_name", "with"}, {"preferred_first_name", "Tienou"}});
  create({{"last_name", "beta"}});
  create({{"last_name", "alpha"}});
  add_session(with, "2020-01-01T10h00");
  add_session(with, "2020-02-01T10h00", "cancelled");  // no fee: not held
  add_session(with, "2999-01-01T10h00", "to_do");      // to come: not held
  auto r = call("get_recent_patients", {{"limit", 5}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.value.size(), 3u);
  // Patients with a held session come first. The two without one follow by last name, ALPHA before
  // BETA, against their order of creation.
  EXPECT_EQ(r.value[0]["id"], with);
  EXPECT_EQ(r.value[0]["last_session_date"], "2020-01-01T10h00");
  EXPECT_EQ(r.value[1]["last_name"], "ALPHA");
  EXPECT_EQ(r.value[2]["last_name"], "BETA");
  // The first name the patient goes by, for the dashboard's one name per person.
  EXPECT_EQ(r.value[0]["preferred_first_name"], "Tienou");
  EXPECT_EQ(r.value[2]["preferred_first_name"], nullptr);
  EXPECT_EQ(r.value[2].size(), 5u);

  // Brings the vault to 15 patients, enough to see both bounds: a limit of 0 is raised to 1 and 50
  // is cut to 10. A missing limit and an explicit null both mean 5.
  for (int i = 0; i < 12; ++i) create({{"last_name", "p" + std::to_string(i)}});
  EXPECT_EQ(call("get_recent_patients", {{"limit", 0}}).value.size(), 1u);
  EXPECT_EQ(call("get_recent_patients", {{"limit", 50}}).value.size(), 10u);
  EXPECT_EQ(call("get_recent_patients").value.size(), 5u);
  EXPECT_EQ(call("get_recent_patients", {{"limit", nullptr}}).value.size(), 5u);
}

// The quota counts of the lists follow the local calendar year, as the billing summary does: at
// 00:30 on 1 January in a zone east of UTC the new year has begun locally while UTC is still in
// the old one.
class LocalYear : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (tz) saved_ = tz;
    setenv("TZ", "Etc/GMT-1", 1);  // POSIX sign: one hour east of UTC
    // Makes the C library take up the changed TZ for later local-time conversions.
    tzset();
  }
  // TZ belongs to the whole process, so leaving it changed would shift local times in tests that
  // run later.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Empty when TZ was not set at all; TearDown then removes the variable instead of setting it to
  // an empty string.
  std::optional<std::string> saved_;
};

TEST_F(LocalYear, NewYearBeginsAtLocalMidnight) {
  using namespace std::chrono;
  // One hour east this is 00:30 on 1 January 2026. An hour earlier it is 23:30 local time on 31
  // December, still 2025.
  const sys_seconds utc_2330 = sys_days{year{2025} / 12 / 31} + hours{23} + minutes{30};
  EXPECT_EQ(services::local_calendar_year(utc_2330), 2026);
  EXPECT_EQ(services::local_calendar_year(utc_2330 - hours{1}), 2025);
  // Padded to four digits, the width the year has in the stored session dates.
  EXPECT_EQ(services::year_text(987), "0987");
}

// Kept apart from PatientLists because its test passes year and time itself and does not depend on
// the clock.
class PatientListYear : public tolvarek_test::PatientFixture {};

TEST_F(PatientListYear, ListsCountTheGivenYearOnly) {
  const std::int64_t id = create({{"mutuelle_sessions", 5}});
  // Two invoiced sessions half an hour apart across New Year. For 2026 just the first counts, 5 -
  // 1 = 4; for 2024 neither does, so the full 5 remain.
  add_session(id, "2026-01-01T00h15", "completed", "invoiced");
  add_session(id, "2025-12-31T23h45", "completed", "invoiced");
  auto conn = db_->connection();
  auto list_2026 = services::list_all_patients(*conn, "2026", "2030-01-01 00:00:00");
  ASSERT_EQ(list_2026.size(), 1u);
  EXPECT_EQ(list_2026[0].remaining_mutuelle, 4);
  auto mutuelle_2026 = services::list_patients_with_remaining_mutuelle(*conn, "2026");
  ASSERT_EQ(mutuelle_2026.size(), 1u);
  EXPECT_EQ(mutuelle_2026[0].invoiced_this_year, 1);
  EXPECT_EQ(services::list_all_patients(*conn, "2024", "2030-01-01 00:00:00")[0].remaining_mutuelle, 5);
}

}  // namespace
