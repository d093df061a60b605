/*
 * Exercises the session service directly on the fixture's database: deletion, billing resets,
 * payment status, bulk tariff and modality changes, and the two timelines. The tests seed rows
 * through the fixture helpers or raw SQL, call one service function, then read the tables back to
 * see what was written and what was left alone. Bulk calls follow two styles that must not be
 * confused: some count a row they may not change as skipped, others fail as a whole on the first
 * bad id. Refusals are compared by their exact message, so rewording an error breaks tests here.
 */
#include <gtest/gtest.h>

#include "services/sessions/session_service.h"
#include "session_fixture.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
using services::ServiceError;
namespace sessions = services::sessions;

using SessionDeletion = SessionFixture;
using SessionBilling = SessionFixture;
using SessionBulk = SessionFixture;
using SessionTimelines = SessionFixture;

// Flattens a result to one string, so a call that wrongly succeeds shows up as "ok" against the
// expected message and error() is read only on a failure.
template <typename T>
std::string outcome(const services::Checked<T>& r) {
  return r ? "ok" : r.error().message();
}

// Deleting reaches across several tables with a different rule for each: notes, chunks and update
// events go, the session's mapping is rewritten, and calendar conflicts stay.
TEST_F(SessionDeletion, PendingSessionGoesWithItsNoteEventsAndMappingsOnly) {
  const auto patient = add_patient();
  const auto id = add_session(patient, Row{});
  const auto note = add_note(id, patient);
  // The note is already marked deleted, yet delete_session must still report its id and remove its
  // row.
  exec("UPDATE session_note SET deleted_at = 'then'");
  exec("INSERT INTO session_update_event (session_id, updated_at) VALUES (" + std::to_string(id) + ", 'x')");
  const std::string key = std::to_string(id);
  // Both mappings hold the same local_id and differ in entity_type, so a rewrite that matched on
  // the number alone would also damage the patient's mapping.
  exec(
      "INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at) VALUES "
      "('m1', '" +
      key + "', 'a', 'doctolib', 'session', 'now'), ('m2', '" + key + "', 'b', 'doctolib', 'patient', 'now')");
  exec("INSERT INTO calendar_conflicts (session_id, external_event_id, created_at, updated_at) VALUES (" + key +
       ", 'e', 'now', 'now')");
  const auto deleted = sessions::delete_session(*db_, id);
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The caller gets the note and patient ids from the result because the rows that held them no
  // longer exist.
  EXPECT_EQ(deleted.value().note_id, note);
  EXPECT_EQ(deleted.value().patient_id, patient);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_note"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_chunk"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event"), 0);
  // The session's mapping is kept, marked deleted, for the next import of the same export; the
  // patient mapping that happens to hold the same number is left alone.
  EXPECT_EQ(text("SELECT group_concat(external_id || '=' || local_id) FROM external_mapping WHERE entity_type = "
                 "'session'"),
            "a=deleted:" + key);
  EXPECT_EQ(text("SELECT local_id FROM external_mapping WHERE entity_type = 'patient'"), key);
  // The conflict row outlives the session it names, so readers of that table can meet a session_id
  // without a session.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_conflicts"), 1);
  // A second delete reports the missing session instead of succeeding quietly.
  EXPECT_EQ(outcome(sessions::delete_session(*db_, id)), "session not found: " + key);
}

// Several separate traces of billing each block a delete, and they all give the same message.
TEST_F(SessionDeletion, BilledSessionsStay) {
  const auto patient = add_patient();
  Row invoiced;
  invoiced.billing_status = "invoiced";
  Row paid;
  paid.billing_status = "paid";
  // Here the status is null and the invoice number is an empty string rather than null, and the
  // delete is still refused.
  Row empty_number;
  empty_number.billing_status = std::nullopt;
  empty_number.invoice_number = "";
  for (const auto& row : {invoiced, paid, empty_number}) {
    const auto id = add_session(patient, row);
    EXPECT_EQ(outcome(sessions::delete_session(*db_, id)), "[billing_status] sessions.delete.blocked_invoiced");
  }
  // Starts from the same default row that the first test deletes without trouble, so the file path
  // alone causes this refusal.
  const auto with_file = add_session(patient, Row{});
  exec("UPDATE session SET invoice_file_path = '/x.pdf' WHERE id = " + std::to_string(with_file));
  EXPECT_EQ(outcome(sessions::delete_session(*db_, with_file)), "[billing_status] sessions.delete.blocked_invoiced");
  // The three rows of the loop and the one with a file are all still there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 4);
}

// The removal of the session and the rewrite of its mapping stand or fall together.
TEST_F(SessionDeletion, FailureAfterTheDeleteKeepsTheSession) {
  const auto id = add_session(add_patient(), Row{});
  // The trigger fires on UPDATE only, so the INSERT below passes and the abort comes when
  // delete_session marks the mapping as deleted.
  exec("CREATE TRIGGER keep_mappings BEFORE UPDATE ON external_mapping BEGIN SELECT RAISE(ABORT, 'kept'); END");
  exec(
      "INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at) VALUES "
      "('m1', '" +
      std::to_string(id) + "', 'a', 'doctolib', 'session', 'now')");
  const auto r = sessions::delete_session(*db_, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ServiceError::Kind::Database);
  // The session row is back, or was never gone, once the mapping step fails; without a shared
  // transaction the count could be 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 1);
}

// A reset returns the session to pending and clears the invoice number and file, unless the
// invoice was emailed or paid.
TEST_F(SessionBilling, ResetForgetsTheInvoiceUnlessSentOrPaid) {
  const auto patient = add_patient();
  Row invoiced;
  invoiced.billing_status = "invoiced";
  invoiced.invoice_number = "F-1";
  // A failed email does not count as sent, so this invoice can still be reset.
  invoiced.email_status = "failed";
  const auto resettable = add_session(patient, invoiced);
  exec("UPDATE session SET invoice_file_path = '/f.pdf' WHERE id = " + std::to_string(resettable));
  // Differs from the resettable row only in email_status, which pins the refusal on that column.
  Row sent = invoiced;
  sent.email_status = "sent";
  const auto sent_id = add_session(patient, sent);
  Row paid;
  paid.billing_status = "paid";
  const auto paid_id = add_session(patient, paid);
  // A null billing status is accepted by the reset and becomes an explicit "pending".
  Row nulls;
  nulls.billing_status = std::nullopt;
  const auto null_id = add_session(patient, nulls);

  ASSERT_TRUE(sessions::reset_session_billing(*db_, resettable, clock_));
  const std::string where = " FROM session WHERE id = " + std::to_string(resettable);
  EXPECT_EQ(text("SELECT billing_status" + where), "pending");
  EXPECT_EQ(text("SELECT invoice_number" + where), std::nullopt);
  EXPECT_EQ(text("SELECT invoice_file_path" + where), std::nullopt);
  // The reset leaves the email outcome as it was; only the invoice fields and the billing status
  // go back.
  EXPECT_EQ(text("SELECT email_status" + where), "failed");
  EXPECT_EQ(text("SELECT updated_at" + where), "2025-06-15T10:00:00+00:00");
  for (const auto refused : {sent_id, paid_id}) {
    EXPECT_EQ(outcome(sessions::reset_session_billing(*db_, refused, clock_)),
              "[billing_status] cannot reset an issued invoice (issued)");
  }
  EXPECT_EQ(outcome(sessions::reset_session_billing(*db_, 999, clock_)), "session not found: 999");
  ASSERT_TRUE(sessions::reset_session_billing(*db_, null_id, clock_));
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id = " + std::to_string(null_id)), "pending");

  // Where the single reset returns an error, the bulk one counts. The first id is already pending
  // but is updated again, and its repeat counts once more, giving 2 updated; the unknown 999 and
  // the sent invoice give 2 skipped.
  const auto many = sessions::reset_sessions_billing(*db_, {resettable, 999, sent_id, resettable}, clock_);
  ASSERT_TRUE(many);
  EXPECT_EQ(many.value().updated, 2u);
  EXPECT_EQ(many.value().skipped, 2u);
}

// One session that cannot be marked as paid stops the change for the whole list.
TEST_F(SessionBilling, PaymentStatusIsAllOrNothing) {
  const auto patient = add_patient();
  const auto tariff = add_tariff();
  Row with_tariff;
  with_tariff.tariff_id = tariff;
  const auto a = add_session(patient, with_tariff);
  const auto b = add_session(patient, Row{});
  // Session a has a tariff and would pass alone; b has none and makes the call fail for both.
  EXPECT_EQ(outcome(sessions::update_sessions_payment_status(*db_, {a, b}, "paid", clock_)),
            "[tariff_id] a tariff is required to mark a session as paid");
  EXPECT_EQ(outcome(sessions::update_sessions_payment_status(*db_, {a, 777}, "paid", clock_)),
            "session not found: 777");
  // Checked after both failed calls, each of which listed the valid session a first, so a partial
  // write would show as 1.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE payment_status = 'paid'"), 0);
  // The tariff is required for "paid" only, so b may be set to "unpaid" without one.
  ASSERT_TRUE(sessions::update_sessions_payment_status(*db_, {a, b}, "unpaid", clock_));
  // A repeated id is accepted here and needs no cleaning by the caller.
  ASSERT_TRUE(sessions::update_sessions_payment_status(*db_, {a, a}, "paid", clock_));
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(a)), "paid");
  // Payment changes leave no entry in the update timeline, unlike the bulk tariff and modality
  // changes.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event"), 0);
}

// These checks take no database, which lets them run before a vault is open. The second argument
// switches on the size limit; an empty list is refused either way.
TEST_F(SessionBulk, IdListChecksBeforeTheVault) {
  std::vector<std::int64_t> thousand(1000, 1);
  std::vector<std::int64_t> too_many(1001, 1);
  EXPECT_EQ(outcome(sessions::check_session_ids({}, false)), "[session_ids] at least one session id is required");
  EXPECT_EQ(outcome(sessions::check_session_ids({}, true)), "[session_ids] at least one session id is required");
  // The limit is inclusive: 1000 ids pass and 1001 do not.
  EXPECT_TRUE(sessions::check_session_ids(thousand, true));
  EXPECT_EQ(outcome(sessions::check_session_ids(too_many, true)),
            "[session_ids] bulk operations are limited to 1000 sessions at a time");
  EXPECT_TRUE(sessions::check_session_ids(too_many, false));
  // Surrounding spaces are trimmed and the trimmed value is returned, but case is not folded, so
  // "Paid" is refused.
  EXPECT_EQ(sessions::check_payment_status(" paid ").value(), "paid");
  EXPECT_EQ(outcome(sessions::check_payment_status("Paid")), "payment_status is invalid");
  EXPECT_EQ(outcome(sessions::check_modality("video")), "modality is invalid");
}

// Rows that may not take the tariff are skipped and counted, while the others in the same call are
// still updated.
TEST_F(SessionBulk, TariffSkipsWhatMayNotChange) {
  const auto patient = add_patient();
  const auto ordinary = add_tariff(6000);
  const auto cancellation = add_tariff(0, "EUR", true, true);
  Row invoiced;
  invoiced.billing_status = "invoiced";
  // An invoice number alone, with no billed status set here, is enough to keep the tariff from
  // changing.
  Row stale;
  stale.invoice_number = "F-9";
  Row settled;
  settled.billing_status = "paid";
  settled.tariff_id = add_tariff(5500);
  const auto billed = add_session(patient, invoiced);
  const auto completed = add_session(patient, Row{});
  const auto with_number = add_session(patient, stale);
  const auto already_paid = add_session(patient, settled);
  // Pins the stored price at 5500, so an overwrite by the new tariff would show as 6000.
  exec("UPDATE session SET tariff_amount_minor = 5500 WHERE id = " + std::to_string(already_paid));
  // A paid session keeps its tariff and its price.
  auto r =
      sessions::bulk_update_sessions_tariff(*db_, {billed, completed, with_number, already_paid}, ordinary, clock_);
  ASSERT_TRUE(r) << r.error().message();
  // Only the plain completed session changes; the invoiced, numbered and paid ones make up the 3
  // skipped.
  EXPECT_EQ(r.value().updated, 1u);
  EXPECT_EQ(r.value().skipped, 3u);
  EXPECT_EQ(scalar("SELECT tariff_amount_minor FROM session WHERE id = " + std::to_string(already_paid)), 5500);
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id = " + std::to_string(already_paid)), "paid");
  EXPECT_EQ(scalar("SELECT tariff_amount_minor FROM session WHERE id = " + std::to_string(completed)), 6000);

  // The four sessions differ only in status. Whether a cancellation tariff may be used depends on
  // that status, and the split is two and two.
  std::vector<std::int64_t> by_status;
  for (const char* status : {"cancelled", "no_show", "completed", "to_do"}) {
    Row row;
    row.status = status;
    by_status.push_back(add_session(patient, row));
  }
  r = sessions::bulk_update_sessions_tariff(*db_, by_status, cancellation, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().updated, 2u);
  EXPECT_EQ(r.value().skipped, 2u);

  Row paid;
  paid.payment_status = "paid";
  paid.tariff_id = ordinary;
  const auto paid_id = add_session(patient, paid);
  // No tariff means removing it. The session paid for would be left without the tariff that "paid"
  // requires, so it is skipped, while the completed one loses its 6000.
  r = sessions::bulk_update_sessions_tariff(*db_, {paid_id, completed}, std::nullopt, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().updated, 1u);
  EXPECT_EQ(r.value().skipped, 1u);
  EXPECT_EQ(text("SELECT currency FROM session WHERE id = " + std::to_string(completed)), "EUR");
  EXPECT_EQ(scalar("SELECT tariff_amount_minor FROM session WHERE id = " + std::to_string(completed)), -1);
  // One event per updated session, all with the call's timestamp.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT updated_at) FROM session_update_event"), 1);
}

// Applying the tariff a session already has counts as an update but does not refresh the price.
TEST_F(SessionBulk, ReappliedTariffKeepsItsStoredPrice) {
  const auto patient = add_patient();
  const auto tariff = add_tariff(6000);
  Row row;
  row.tariff_id = tariff;
  const auto id = add_session(patient, row);
  // The tariff costs 6000 and the session holds 5500, so the two sources of the price can be told
  // apart afterwards.
  exec("UPDATE session SET tariff_amount = 55, tariff_amount_minor = 5500 WHERE id = " + std::to_string(id));
  const auto r = sessions::bulk_update_sessions_tariff(*db_, {id}, tariff, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().updated, 1u);
  EXPECT_EQ(scalar("SELECT tariff_amount_minor FROM session WHERE id = " + std::to_string(id)), 5500);
}

// Unknown ids and unusable tariffs are errors, not skips, and nothing of the call may remain.
TEST_F(SessionBulk, UnknownIdsAndTariffsFailTheWholeCall) {
  const auto patient = add_patient();
  const auto a = add_session(patient, Row{});
  const auto tariff = add_tariff(6000);
  const auto inactive = add_tariff(6000, "EUR", false);
  // The valid id comes first, so writing row by row without undoing it would leave a trace on
  // session a.
  EXPECT_EQ(outcome(sessions::bulk_update_sessions_tariff(*db_, {a, 4040}, tariff, clock_)), "session not found: 4040");
  EXPECT_EQ(outcome(sessions::bulk_update_sessions_tariff(*db_, {a}, 5050, clock_)), "tariff not found: 5050");
  EXPECT_EQ(outcome(sessions::bulk_update_sessions_tariff(*db_, {a}, inactive, clock_)),
            "[tariff_id] tariff must be active");
  EXPECT_EQ(outcome(sessions::bulk_update_sessions_modality(*db_, {a, 4040}, "remote", clock_)),
            "session not found: 4040");
  EXPECT_EQ(text("SELECT modality FROM session WHERE id = " + std::to_string(a)), "in_person");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE tariff_id IS NOT NULL"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event"), 0);
}

// The modality rule is looser than the tariff rule: an invoice number without a billed status does
// not block it.
TEST_F(SessionBulk, ModalitySkipsOnlyInvoicedAndPaid) {
  const auto patient = add_patient();
  Row invoiced;
  invoiced.billing_status = "invoiced";
  Row paid;
  paid.billing_status = "paid";
  Row numbered;
  numbered.invoice_number = "F-2";
  const auto ids = std::vector<std::int64_t>{add_session(patient, invoiced), add_session(patient, paid),
                                             add_session(patient, numbered)};
  // The last id is listed twice and is handled each time, so it gives 2 updated and also 2
  // timeline events; the invoiced and paid rows give 2 skipped.
  const auto r = sessions::bulk_update_sessions_modality(*db_, {ids[0], ids[1], ids[2], ids[2]}, "remote", clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().updated, 2u);
  EXPECT_EQ(r.value().skipped, 2u);
  EXPECT_EQ(text("SELECT modality FROM session WHERE id = " + std::to_string(ids[2])), "remote");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event WHERE session_id = " + std::to_string(ids[2])), 2);
}

// Events are ordered by the instant they denote, not by their text.
TEST_F(SessionTimelines, NewestInstantFirstThenHighestId) {
  const auto id = add_session(add_patient(), Row{});
  const std::string s = std::to_string(id);
  // Event 2 reads 10:00 but at +02:00 is 08:00 UTC, earlier than event 1 at 09:30. Event 3 is half
  // a second after event 1, and event 4 cannot be parsed and goes last, giving 3, 1, 2, 4.
  exec(
      "INSERT INTO session_update_event (id, session_id, updated_at) VALUES "
      "(1, " +
      s + ", '2025-03-01T09:30:00+00:00'), (2, " + s +
      ", '2025-03-01T10:00:00+02:00'), "
      "(3, " +
      s + ", '2025-03-01T09:30:00.500+00:00'), (4, " + s + ", 'not a date')");
  const auto events = sessions::get_session_update_timeline(*db_, id);
  ASSERT_TRUE(events);
  std::vector<std::int64_t> order;
  for (const auto& e : events.value()) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 1, 2, 4}));
  // The older mail is inserted first, with a group size of -1 and no job.
  exec(
      "INSERT INTO session_email_delivery_event (session_id, job_id, delivery_status, sent_at, delivery_group_size) "
      "VALUES (" +
      s + ", NULL, 'failed', '2025-03-01T09:00:00Z', -1), (" + s + ", 'job', 'completed', '2025-03-02T09:00:00Z', 3)");
  const auto mails = sessions::get_session_email_timeline(*db_, id);
  ASSERT_TRUE(mails);
  ASSERT_EQ(mails.value().size(), 2u);
  EXPECT_EQ(mails.value()[0].delivery_group_size, 3u);
  // The negative stored size is reported as 0 instead of wrapping around to a huge unsigned
  // number.
  EXPECT_EQ(mails.value()[1].delivery_group_size, 0u);
  EXPECT_EQ(mails.value()[1].job_id, std::nullopt);
  // An unknown session gives an empty timeline, not a not-found error.
  const auto unknown = sessions::get_session_update_timeline(*db_, 9999);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown.value().empty());
}

}  // namespace
}  // namespace tolvarek_test
