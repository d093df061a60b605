/*
 * Checks the session timeline and the billing summary of a patient by writing rows into a test
 * vault and calling the same commands the app uses. Two small helpers, for note snippets and
 * session types, are tested directly without a vault. Each fixture test creates its patient first,
 * since sessions and notes hang on its id, then adds sessions and compares the JSON reply. Sums
 * use the current local year where the command decides the year itself; the test of the year
 * bounds passes fixed dates to the query instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "patients/patient_fixture.h"
#include "services/session_stats/session_stats.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

// Counts copies, not bytes: 200 copies of a two-byte "é" give 400 bytes but 200 characters. Zero
// or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NoteSnippet, CutsAtCharactersAfterTrimming) {
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(services::build_note_snippet(std::nullopt), std::nullopt);
  EXPECT_EQ(services::build_note_snippet(std::string(" \n\t ")), std::nullopt);
  // 160 characters is the longest text kept whole; the 161st brings the cut and the ellipsis,
  // which comes on top of the 160.
  EXPECT_EQ(services::build_note_snippet(repeat("a", 160)), repeat("a", 160));
  EXPECT_EQ(services::build_note_snippet(repeat("a", 161)), repeat("a", 160) + ellipsis);
  // A cut at 160 bytes would leave only 80 of these two-byte characters, and at an odd byte it
  // would split one in half.
  EXPECT_EQ(services::build_note_snippet(repeat("\xC3\xA9", 200)), repeat("\xC3\xA9", 160) + ellipsis);
  // 164 characters as given, 160 once trimmed: counting before trimming would add an ellipsis to a
  // text that was not shortened.
  EXPECT_EQ(services::build_note_snippet("  " + repeat("b", 160) + "  "), repeat("b", 160));
  EXPECT_EQ(services::map_session_type(std::string("new_patient")), "new_patient");
  // The match is case-sensitive, so the capitals fall back to follow_up just as a missing type
  // does.
  EXPECT_EQ(services::map_session_type(std::string("NEW_PATIENT")), "follow_up");
  EXPECT_EQ(services::map_session_type(std::nullopt), "follow_up");
}

class PatientTimeline : public tolvarek_test::PatientFixture {};

TEST_F(PatientTimeline, NewestFirstWithNotes) {
  const std::int64_t id = create();
  const std::int64_t other = create({{"first_name", "other"}});
  // A patient with no sessions gets an empty array, not null and not an error.
  EXPECT_EQ(call("get_patient_session_timeline", {{"patientId", id}}).value, json::array());
  const std::int64_t first =
      add_session(id, "2024-01-05T09h00", "completed", "pending", "unpaid", std::nullopt, "new_patient");
  const std::int64_t cancelled = add_session(id, "2024-03-05T09h00", "cancelled");
  const std::int64_t future = add_session(id, "2999-06-01T14h30", "to_do");
  // Dated between the 2999 and the 2024 sessions: without the filter on the patient it would be a
  // fourth row in second place.
  add_session(other, "2030-01-01T10h00");
  // Trimmed, this is 19 characters plus 200, so the snippet has to be cut while note_full keeps
  // both leading spaces.
  add_note(first, id, "  Premier entretien, " + repeat("\xC3\xA9", 200));
  // A blank note is still a stored note: it comes back whole in note_full and only its snippet is
  // null, unlike the session without a note, where both are null.
  add_note(cancelled, id, " \n ");

  auto r = call("get_patient_session_timeline", {{"patientId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0]["session_id"], future);
  EXPECT_EQ(r.value[0]["status"], "to_do");
  EXPECT_TRUE(r.value[0]["note_full"].is_null());
  EXPECT_TRUE(r.value[0]["note_snippet"].is_null());
  EXPECT_EQ(r.value[1]["session_id"], cancelled);
  EXPECT_EQ(r.value[1]["note_full"], " \n ");
  EXPECT_TRUE(r.value[1]["note_snippet"].is_null());
  const json& oldest = r.value[2];
  EXPECT_EQ(oldest["session_id"], first);
  EXPECT_EQ(oldest["session_type"], "new_patient");
  EXPECT_EQ(oldest["modality"], "in_person");
  EXPECT_EQ(oldest["payment_status"], "unpaid");
  EXPECT_EQ(oldest["duration_min"], 50);
  EXPECT_EQ(oldest["date_start"], "2024-01-05T09h00");
  EXPECT_EQ(oldest["note_full"].get<std::string>().substr(0, 2), "  ");  // kept as stored
  EXPECT_EQ(oldest["note_snippet"].get<std::string>().rfind("Premier entretien, ", 0), 0u);
  // Sorted by name, date_start would lead; this pins session_id as the first key of the raw reply.
  EXPECT_EQ(r.raw[0].begin().key(), "session_id");
  // The nine keys are the ones read by name above, so a field added to the row fails here.
  EXPECT_EQ(r.value[0].size(), 9u);
}

TEST_F(PatientTimeline, WorksWithoutTheNoteTable) {
  const std::int64_t id = create();
  add_session(id, "2024-01-05T09h00");
  // A vault may lack this table; the sessions must still be listed, with null notes, instead of
  // the query failing.
  exec("DROP TABLE session_note");
  auto r = call("get_patient_session_timeline", {{"patientId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_TRUE(r.value[0]["note_full"].is_null());
}

TEST_F(PatientTimeline, MissingRequiredColumnFailsTheWholeList) {
  const std::int64_t id = create();
  add_session(id, "2024-01-05T09h00");
  // One unreadable row is not skipped: the call fails with a Database error, so no shortened list
  // can pass for the full one.
  exec("UPDATE session SET modality = NULL");
  auto r = call("get_patient_session_timeline", {{"patientId", id}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.contains("Database")) << r.value.dump();
}

class BillingSummary : public tolvarek_test::PatientFixture {
 protected:
  // Adds an active tariff and returns its row id. The random legacy_id keeps several tariffs in
  // one test apart.
  std::int64_t add_tariff(double amount, bool is_default = false) {
    const std::string legacy = "tariff-" + crypto::random_uuid_v4();
    auto c = db_->connection();
    auto st =
        c->prepare("INSERT INTO tariff (legacy_id, label, amount, is_active, is_default) VALUES (?1, 'T', ?2, 1, ?3)");
    st.bind(1, std::string_view(legacy)).bind(2, amount).bind(3, std::int64_t{is_default ? 1 : 0});
    st.step();
    // SQLite keeps the last row id per connection, so it is read from the connection that ran the
    // insert.
    return c->last_insert_rowid();
  }
};

TEST_F(BillingSummary, NoSessionsGivesZerosAndTheWholeQuota) {
  const std::int64_t id = create({{"mutuelle_sessions", 6}});
  auto r = call("get_patient_billing_summary", {{"patientId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Comparing the raw text pins the key order too, and that amounts print as 0.0 while counts
  // print as 0.
  EXPECT_EQ(r.raw.dump(),
            "{\"revenue_total\":0.0,\"revenue_ytd\":0.0,\"unpaid_amount\":0.0,\"unpaid_count\":0,"
            "\"mutuelle_total\":6,\"mutuelle_used_ytd\":0,\"mutuelle_remaining\":6,\"sessions_to_bill\":0,"
            "\"invoiced_amount\":0.0,\"invoiced_unpaid_amount\":0.0}");
}

TEST_F(BillingSummary, SumsFollowTheAmountFallbacks) {
  const std::string year = this_local_year();
  const std::int64_t id = create({{"mutuelle_sessions", 2}});
  const std::int64_t tariff = add_tariff(70);
  // A default tariff that must not be used: if it priced the session without an amount,
  // unpaid_amount would be 85 and unpaid_count 2.
  add_tariff(55, true);
  // Paid this year: billed 80, then tariff_amount 65, then the tariff's current 70.
  add_session(id, year + "-01-10T09h00", "completed", "paid", "paid", 80.0);
  // A no-show counts as revenue like a completed session, and "invoiced" uses up the quota as
  // "paid" does.
  const std::int64_t with_tariff_amount = add_session(id, year + "-02-10T09h00", "no_show", "invoiced", "paid");
  exec("UPDATE session SET tariff_amount = 65 WHERE id = " + std::to_string(with_tariff_amount));
  const std::int64_t with_tariff = add_session(id, year + "-03-10T09h00", "completed", "paid", "paid");
  exec("UPDATE session SET tariff_id = " + std::to_string(tariff) + " WHERE id = " + std::to_string(with_tariff));
  // Paid in an earlier year: all-time revenue only.
  add_session(id, "2001-05-05T09h00", "completed", "paid", "paid", 40.0);
  // Held and unpaid: one billed 30; one with no amount at all has nothing to pay, whatever the
  // default tariff says, and is not to bill either.
  add_session(id, year + "-04-10T09h00", "completed", "pending", "unpaid", 30.0);
  const std::int64_t unpriced = add_session(id, year + "-05-10T09h00", "completed", "pending", "unpaid");
  exec("UPDATE session SET payment_status = NULL, billing_status = NULL WHERE id = " + std::to_string(unpriced));
  // A cancellation with a fee is held: to bill, but no revenue (not completed nor no-show).
  add_session(id, year + "-06-10T09h00", "cancelled", "pending", "paid", 999.0);
  // Never marked held: ignored everywhere.
  add_session(id, year + "-07-10T09h00", "to_do", "pending", "unpaid", 999.0);

  auto r = call("get_patient_billing_summary", {{"patientId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_DOUBLE_EQ(r.value["revenue_total"].get<double>(), 80 + 65 + 70 + 40);
  EXPECT_DOUBLE_EQ(r.value["revenue_ytd"].get<double>(), 80 + 65 + 70);
  EXPECT_DOUBLE_EQ(r.value["unpaid_amount"].get<double>(), 30);
  EXPECT_EQ(r.value["unpaid_count"], 1);
  EXPECT_EQ(r.value["mutuelle_total"], 2);
  EXPECT_EQ(r.value["mutuelle_used_ytd"], 2);  // three paid this year, capped at the quota
  EXPECT_EQ(r.value["mutuelle_remaining"], 0);
  EXPECT_EQ(r.value["sessions_to_bill"], 2);  // the unpaid 30 and the cancellation's fee
  // The same 255 as revenue_total: the four sessions whose billing status is paid or invoiced. The
  // 30 is still pending, so it is in unpaid_amount but not in the invoiced amounts.
  EXPECT_DOUBLE_EQ(r.value["invoiced_amount"].get<double>(), 80 + 65 + 70 + 40);
  EXPECT_DOUBLE_EQ(r.value["invoiced_unpaid_amount"].get<double>(), 0);
}

TEST_F(BillingSummary, SoftDeletedPatientKeepsOnlyItsQuota) {
  const std::int64_t id = create({{"mutuelle_sessions", 3}});
  // Would give 80 of revenue and use one of the three sessions; after the deletion it counts for
  // neither, so the quota reads as untouched.
  add_session(id, this_local_year() + "-01-10T09h00", "completed", "paid", "paid", 80.0);
  ASSERT_TRUE(call("delete_patient", {{"id", id}}).ok);
  auto r = call("get_patient_billing_summary", {{"patientId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["revenue_total"], 0.0);
  EXPECT_EQ(r.value["mutuelle_total"], 3);
  EXPECT_EQ(r.value["mutuelle_remaining"], 3);
}

TEST_F(BillingSummary, YearBoundsAreInclusiveDates) {
  const std::int64_t id = create({{"mutuelle_sessions", 5}});
  add_session(id, "2025-01-01T00h00", "completed", "paid", "paid", 10.0);
  // Compared as plain text, "2025-12-31T23h59" sorts after the bound "2025-12-31" and would be
  // lost, leaving 10 instead of 30.
  add_session(id, "2025-12-31T23h59", "completed", "paid", "paid", 20.0);
  add_session(id, "2026-01-01T00h00", "completed", "paid", "paid", 40.0);
  auto c = db_->connection();
  // Calls the query itself so that the year is fixed and the result does not depend on the clock:
  // 10 + 20 fall in 2025, and the 40 of the next day counts only in the total of 70.
  auto s =
      services::session_stats::query_patient_billing_summary(*c, id, "2025-01-01", "2025-12-31", "2030-01-01 00:00:00");
  EXPECT_DOUBLE_EQ(s.revenue_ytd, 30.0);
  EXPECT_DOUBLE_EQ(s.revenue_total, 70.0);
  EXPECT_EQ(s.mutuelle_used_ytd, 2);
}

}  // namespace
