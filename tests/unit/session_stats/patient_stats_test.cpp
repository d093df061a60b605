/*
 * Runs the patient-centred statistics against sessions written through the fixture and compares
 * the results with totals worked out by hand. Most tests insert patients and sessions, pass the
 * fixture's connection to a query, and check the counts, shares or durations that come back.
 * Engagement and therapy duration go through two stages, a query that collects rows and a pure
 * function that reduces them, so the reducing stage is also tested on handmade rows. Sessions that
 * name no status count as completed, and patients created with `patient(true)` must stay out of
 * the figures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/session_stats/session_stats.h"
#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;
using tolvarek_test::StatsFixture;
using tolvarek_test::StatsSessionRow;

// Adds nothing to the fixture; it only gives these tests their own suite name. Tests of pure
// functions use plain TEST instead, since they need no connection.
class PatientStats : public StatsFixture {};

}  // namespace

TEST_F(PatientStats, FlowSplitsNewAndReturningByCompletedSessionsOnly) {
  const auto first_time = patient();
  const auto day_before = patient();
  const auto no_show_before = patient();
  const auto gone = patient(true);
  const auto elsewhere = patient();
  // Two completed sessions inside March still make one new patient, because the flow counts
  // patients and not sessions.
  session({.patient_id = first_time, .date_start = "2024-03-05T10h00"});
  session({.patient_id = first_time, .date_start = "2024-03-06T10h00"});
  session({.patient_id = day_before, .date_start = "2024-02-29T23h30"});
  // One completed session half an hour before March began is enough to make this patient
  // returning. The two rows also mix the h and colon time forms, which must both be read.
  session({.patient_id = day_before, .date_start = "2024-03-01T09:00"});
  session({.patient_id = no_show_before, .date_start = "2024-02-01T10h00", .status = "no_show"});
  // The February no-show is not a completed session, so this one is the patient's first and the
  // patient is new.
  session({.patient_id = no_show_before, .date_start = "2024-03-10T10h00"});
  session({.patient_id = gone, .date_start = "2024-03-10T10h00"});
  session({.patient_id = elsewhere, .date_start = "2024-03-10T10h00", .status = "to_do"});
  // The only completed session is from 2023 and the March one is still to_do, so this patient is
  // absent from the March flow but is the fourth patient of the all-time count.
  session({.patient_id = elsewhere, .date_start = "2023-03-10T10h00"});

  const auto in_march = stats::query_patient_flow(conn(), period("2024-03-01", "2024-03-31"));
  // first_time and no_show_before are new, day_before is returning. Counting the deleted patient
  // would give 3 new.
  EXPECT_EQ(in_march.new_patients, 2u);
  EXPECT_EQ(in_march.returning_patients, 1u);
  // One bound or none: every patient ever seen, none returning.
  for (const auto& p : {all_time(), stats::StatsPeriod{std::string("2024-03-01"), std::nullopt}}) {
    const auto flow = stats::query_patient_flow(conn(), p);
    EXPECT_EQ(flow.new_patients, 4u);
    EXPECT_EQ(flow.returning_patients, 0u);
  }
  const auto empty = stats::query_patient_flow(conn(), period("2020-01-01", "2020-01-31"));
  EXPECT_EQ(empty.new_patients + empty.returning_patients, 0u);
}

// Both ends of the period are days of it: a patient first seen on its first day is new, not
// returning, and so is one seen only late on its last day.
TEST_F(PatientStats, APatientFirstSeenOnEitherEndOfThePeriodIsNew) {
  const auto first_day = patient();
  const auto last_day = patient();
  session({.patient_id = first_day, .date_start = "2024-03-01T08h00"});
  session({.patient_id = first_day, .date_start = "2024-03-02T08h00"});
  // Comparing the raw text with a bare "2024-03-31" would put this late start after the end of the
  // period, so the comparison has to be made on the day.
  session({.patient_id = last_day, .date_start = "2024-03-31T23h30"});
  const auto flow = stats::query_patient_flow(conn(), period("2024-03-01", "2024-03-31"));
  EXPECT_EQ(flow.new_patients, 2u);
  EXPECT_EQ(flow.returning_patients, 0u);
}

TEST_F(PatientStats, EngagementCountsSessionsThatAreNotCancelled) {
  const auto cancelled_only = patient();
  const auto to_do_only = patient();
  const auto three = patient();
  const auto four = patient();
  const auto twelve = patient();
  // Has no session at all, so it can appear only in the all-time total.
  const auto never = patient();
  const auto gone = patient(true);
  (void)never;
  session({.patient_id = cancelled_only, .date_start = "2024-03-05T10h00", .status = "cancelled"});
  session({.patient_id = to_do_only, .date_start = "2024-03-05T10h00", .status = "to_do"});
  sessions({.patient_id = three, .date_start = "2024-03-05T10h00"}, 3);
  // No-shows count towards engagement like completed and to_do sessions; only cancelled ones are
  // left out.
  sessions({.patient_id = four, .date_start = "2024-03-05T10h00", .status = "no_show"}, 4);
  sessions({.patient_id = twelve, .date_start = "2024-03-05T10h00"}, 12);
  sessions({.patient_id = twelve, .date_start = "2023-03-05T10h00"}, 10);  // outside the period
  sessions({.patient_id = gone, .date_start = "2024-03-05T10h00"}, 30);

  const auto in_march =
      stats::summarize_engagement(stats::query_engagement_rows(conn(), period("2024-03-01", "2024-03-31")));
  // Within a period the total covers patients with at least one session in it, whatever its
  // status: cancelled_only, to_do_only, three, four and twelve. cancelled_only is the one with
  // zero counted sessions, which leaves 5 - 1 = 4 active.
  EXPECT_EQ(in_march.total_patients, 5u);
  EXPECT_EQ(in_march.zero_session_patients, 1u);
  EXPECT_EQ(in_march.total_active_patients, 4u);
  EXPECT_EQ(in_march.single_session_patients, 1u);
  EXPECT_EQ(in_march.above_3_sessions, 2u);  // 4 and 12; exactly 3 is in none
  EXPECT_EQ(in_march.above_5_sessions, 1u);
  EXPECT_EQ(in_march.above_10_sessions, 1u);
  EXPECT_EQ(in_march.above_20_sessions, 0u);

  // All time: every patient not deleted, the one with 22 sessions now above 20.
  const auto ever = stats::summarize_engagement(stats::query_engagement_rows(conn(), all_time()));
  // Without a period, never joins the total, giving 6 patients, and also joins cancelled_only
  // among those with zero sessions. Active patients therefore stay at 6 - 2 = 4.
  EXPECT_EQ(ever.total_patients, 6u);
  EXPECT_EQ(ever.zero_session_patients, 2u);
  EXPECT_EQ(ever.total_active_patients, 4u);
  EXPECT_EQ(ever.above_20_sessions, 1u);

  const auto empty =
      stats::summarize_engagement(stats::query_engagement_rows(conn(), period("2020-01-01", "2020-01-31")));
  EXPECT_EQ(empty.total_patients, 0u);
  EXPECT_EQ(empty.total_active_patients, 0u);
}

// The input claims 3 patients without sessions out of a total of 1. An unsigned 1 - 3 would wrap
// to a huge number, so the result must stop at 0, while the thresholds are still counted from the
// list 1, 2, 21.
TEST(EngagementSummary, ActivePatientsNeverGoBelowZero) {
  const auto s = stats::summarize_engagement({1, 3, {1, 2, 21}});
  EXPECT_EQ(s.total_active_patients, 0u);
  EXPECT_EQ(s.single_session_patients, 1u);
  EXPECT_EQ(s.above_20_sessions, 1u);
}

TEST_F(PatientStats, TherapyDurationOverPatientsWithTwoCompletedSessions) {
  const auto ten = patient();
  const auto thirty_one = patient();
  const auto single = patient();
  const auto midnight = patient();
  const auto unreadable = patient();
  session({.patient_id = ten, .date_start = "2024-01-01T10h00"});
  session({.patient_id = ten, .date_start = "2024-01-05T10h00"});
  session({.patient_id = ten, .date_start = "2024-01-11T10:00"});
  session({.patient_id = ten, .date_start = "2024-02-11T10h00", .status = "to_do"});  // does not move the end
  session({.patient_id = thirty_one, .date_start = "2024-03-01T10h00"});
  session({.patient_id = thirty_one, .date_start = "2024-04-01T10h00"});
  session({.patient_id = single, .date_start = "2024-03-01T10h00"});
  // 23:30 to 00:10 two days later is one whole day.
  session({.patient_id = midnight, .date_start = "2023-06-01T23h30"});
  session({.patient_id = midnight, .date_start = "2023-06-03T00h10"});
  // Completed sessions whose starts all fail to read: the patient is skipped, nothing fails.
  session({.patient_id = unreadable, .date_start = "someday"});
  session({.patient_id = unreadable, .date_start = "later"});

  const auto rows = stats::query_therapy_rows(conn());
  // ten, thirty_one, midnight and unreadable each have two completed sessions; single has one and
  // gives no row. The unreadable dates are still in the rows here and drop out only in the
  // computation.
  ASSERT_EQ(rows.size(), 4u);

  const auto in_2024 = stats::compute_therapy_duration_stats(rows, std::string("2024-01-01"), std::nullopt);
  // The lower bound removes midnight, whose therapy ended in 2023. What remains is 10 days over 3
  // sessions and 31 days over 2, hence averages of 20.5 and 2.5. With two samples the median is
  // the mean of both.
  EXPECT_EQ(in_2024.sample_size, 2u);
  EXPECT_DOUBLE_EQ(in_2024.avg_days, 20.5);
  EXPECT_EQ(in_2024.min_days, 10u);
  EXPECT_EQ(in_2024.max_days, 31u);
  EXPECT_DOUBLE_EQ(in_2024.median_days, 20.5);
  EXPECT_DOUBLE_EQ(in_2024.avg_sessions, 2.5);
  EXPECT_EQ(in_2024.min_sessions, 2u);
  EXPECT_EQ(in_2024.max_sessions, 3u);
  EXPECT_DOUBLE_EQ(in_2024.median_sessions, 2.5);

  const auto all = stats::compute_therapy_duration_stats(rows, std::nullopt, std::nullopt);
  EXPECT_EQ(all.sample_size, 3u);
  EXPECT_EQ(all.min_days, 1u);
  // With midnight back the durations are 1, 10 and 31, an odd count, so the median is the middle
  // value itself.
  EXPECT_DOUBLE_EQ(all.median_days, 10.0);

  // Each bound alone; a last session before the start leaves the therapy out.
  struct Case {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::uint64_t sample;
  };
  // The last session decides, and both bounds are inclusive. The therapy of ten ends on
  // 2024-01-11, so it is kept with that day as upper bound and dropped with the day before,
  // although it began earlier. Reversed bounds match nothing.
  const std::vector<Case> cases = {
      {std::string("2024-02-01"), std::nullopt, 1},
      {std::nullopt, std::string("2024-01-11"), 2},
      {std::nullopt, std::string("2024-01-10"), 1},
      {std::string("2024-01-12"), std::string("2024-01-11"), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stats::compute_therapy_duration_stats(rows, c.from, c.to).sample_size, c.sample)
        << c.from.value_or("-") << " " << c.to.value_or("-");
  }
  // No rows must give zeros, not a division by a sample size of 0.
  const auto none = stats::compute_therapy_duration_stats({}, std::nullopt, std::nullopt);
  EXPECT_EQ(none.sample_size, 0u);
  EXPECT_EQ(none.avg_days, 0.0);
  EXPECT_EQ(none.max_sessions, 0u);
}

// Each row holds a session count, then the first and last start. Missing or unreadable starts drop
// the row from the sample; the remaining one is a second short of two days and is rounded down.
TEST(TherapyDuration, RowsThatDoNotReadAreSkipped) {
  const std::vector<stats::TherapyRow> rows = {
      {2, std::nullopt, std::nullopt},
      {2, std::string("2024-01-01 10:00:00"), std::string("bad")},
      {2, std::string("2024-01-01 10:00:00"), std::string("2024-01-03 09:59:59")},
  };
  const auto s = stats::compute_therapy_duration_stats(rows, std::nullopt, std::nullopt);
  EXPECT_EQ(s.sample_size, 1u);
  EXPECT_EQ(s.max_days, 1u);  // 47h59m59s
}

TEST_F(PatientStats, StatusAndModalityShares) {
  const auto p = patient();
  const auto gone = patient(true);
  sessions({.patient_id = p, .date_start = "2024-03-05T10h00"}, 6);
  sessions({.patient_id = p, .date_start = "2024-03-06T10h00", .status = "to_do", .modality = std::nullopt}, 3);
  session({.patient_id = p, .date_start = "2024-03-07T10h00", .status = "cancelled", .modality = "remote"});
  sessions({.patient_id = gone, .date_start = "2024-03-07T10h00", .status = "cancelled"}, 20);
  // A start that reads as no date belongs to no period. Were these 20 counted, the total would be
  // 30 instead of 10 and every share would change.
  sessions({.patient_id = p, .date_start = "March", .status = "no_show"}, 20);

  const auto status = stats::query_session_status_stats(conn(), period("2024-03-01", "2024-03-31"));
  ASSERT_EQ(status.size(), 3u);
  // The shares are taken over 6 + 3 + 1 = 10 sessions, the deleted patient's 20 being excluded.
  EXPECT_EQ(status[0].group, "completed");
  EXPECT_EQ(status[0].count, 6u);
  EXPECT_DOUBLE_EQ(status[0].percentage, 60.0);
  EXPECT_EQ(status[1].group, "to_do");
  EXPECT_DOUBLE_EQ(status[1].percentage, 30.0);
  EXPECT_EQ(status[2].group, "cancelled_no_show");
  EXPECT_DOUBLE_EQ(status[2].percentage, 10.0);

  // Stored in-person and missing modalities are one group.
  const auto modality = stats::query_session_modality_stats(conn(), period("2024-03-01", "2024-03-31"));
  ASSERT_EQ(modality.size(), 2u);
  EXPECT_EQ(modality[0].modality, "in_person");
  // Six sessions with the fixture's modality plus three stored without one.
  EXPECT_EQ(modality[0].count, 9u);
  EXPECT_DOUBLE_EQ(modality[0].percentage, 90.0);
  EXPECT_EQ(modality[1].modality, "remote");

  EXPECT_TRUE(stats::query_session_status_stats(conn(), period("2020-01-01", "2020-12-31")).empty());
  EXPECT_TRUE(stats::query_session_modality_stats(conn(), period("2020-01-01", "2020-12-31")).empty());
}

TEST_F(PatientStats, OneSessionPerGroupDividesBeforeMultiplying) {
  const auto p = patient();
  session({.patient_id = p, .date_start = "2024-03-05T10h00"});
  session({.patient_id = p, .date_start = "2024-03-05T10h00", .status = "to_do"});
  session({.patient_id = p, .date_start = "2024-03-05T10h00", .status = "no_show"});
  for (const auto& row : stats::query_session_status_stats(conn(), period("2024-03-05", "2024-03-05"))) {
    // Exact equality is intended: 1.0 / 3 * 100 gives this value, while 100.0 / 3 gives
    // 33.333333333333336. EXPECT_DOUBLE_EQ would accept both and hide a change in the order of
    // operations.
    EXPECT_EQ(row.percentage, 33.33333333333333) << row.group;
  }
}

TEST_F(PatientStats, BillingYearReadsTheLocalStartDate) {
  const auto p = patient(false, 10);
  // The first minute and the last minute of the year both belong to it, so neither may be shifted
  // by a time zone conversion.
  session({.patient_id = p, .date_start = "2025-01-01T00h00", .billed_minor = 5000});
  session({.patient_id = p, .date_start = "2025-12-31T23:59", .billed_minor = 3000});
  session({.patient_id = p, .date_start = "2024-12-31T23h59", .billed_minor = 1000});
  session({.patient_id = p, .date_start = "2025", .billed_minor = 700});  // reads as no date
  const auto s = stats::query_patient_billing_summary(conn(), p, "2025-01-01", "2025-12-31", tolvarek_test::kStatsNow);
  // The total needs no date and takes all four sessions, 50 + 30 + 10 + 7. The yearly figures keep
  // only the first two, 50 + 30, and those two are taken off the 10 given to the patient.
  EXPECT_DOUBLE_EQ(s.revenue_total, 97.0);
  EXPECT_DOUBLE_EQ(s.revenue_ytd, 80.0);
  EXPECT_EQ(s.mutuelle_used_ytd, 2u);
  EXPECT_EQ(s.mutuelle_remaining, 8u);
}
