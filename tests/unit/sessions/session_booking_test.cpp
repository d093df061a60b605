/*
 * Checks how a single session is created and edited through the service: which input is
 * normalised, which rule refuses first, what is stored, and what is undone on failure. Creation
 * tests build an input with booking(), alter it and read the row back. Editing tests share a
 * fixture that books one priced session through create_session and keeps the accepted input, from
 * which edit_of() makes each update. A billed session follows other rules than an unbilled one,
 * above all in how its price is treated.
 */
#include <gtest/gtest.h>

#include "services/sessions/session_date_helpers.h"
#include "services/sessions/session_rows.h"
#include "services/sessions/session_service.h"
#include "services/sessions/session_update.h"
#include "session_fixture.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
using services::ServiceError;
namespace sessions = services::sessions;
using tolvarek_types::CreateSessionInput;

using SessionBooking = SessionFixture;

// Gives the refusal message, or "ok" so that an unexpected success shows up clearly in the
// comparison.
std::string outcome(const services::Checked<tolvarek_types::SessionDetail>& r) {
  return r ? "ok" : r.error().message();
}

// Shows what is filled in when the input leaves it out, and that padded text is trimmed before it
// is stored.
TEST_F(SessionBooking, CreatedRowTakesTheDefaultsAndNoEvent) {
  const auto patient = add_patient();
  // The start may be written with a colon and with spaces around it; it is stored in the single
  // form 2025-03-14T09h05.
  auto in = booking(patient, " 2025-03-14T09:05 ");
  in.payment_method = "  Chèque ";
  const auto created = sessions::create_session(*db_, in, clock_);
  ASSERT_TRUE(created) << created.error().message();
  const auto& s = created.value();
  EXPECT_EQ(s.date_start, "2025-03-14T09h05");
  EXPECT_EQ(s.patient_id, patient);
  // Without a tariff there is no amount, but the currency is still set, to EUR.
  EXPECT_EQ(s.currency, "EUR");
  EXPECT_EQ(s.tariff_amount, std::nullopt);
  EXPECT_EQ(s.payment_method, "Chèque");
  const std::string where = " FROM session WHERE id = " + std::to_string(s.id);
  EXPECT_EQ(text("SELECT billing_status" + where), "pending");
  EXPECT_EQ(scalar("SELECT has_third_party" + where), 0);
  // The legacy id is "session-" followed by the clock's instant, so two bookings at one instant
  // would get the same base.
  EXPECT_EQ(text("SELECT legacy_id" + where), "session-2025-06-15T10:00:00+00:00");
  EXPECT_EQ(text("SELECT created_at" + where), "2025-06-15T10:00:00+00:00");
  // Only later edits are recorded as events; creating a session is not one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event"), 0);
}

// The tariff's price and currency are copied onto the session, so later changes to the tariff need
// not affect it.
TEST_F(SessionBooking, TariffPriceIsCopiedInItsCurrency) {
  const auto patient = add_patient();
  struct Case {
    std::int64_t minor;
    const char* currency;
    double amount;
  };
  // The decimal amount depends on the currency: 6000 minor units are 60.0 in EUR but 6000.0 in
  // MGA, which is not divided by 100, and 12050 in CHF is 120.5.
  const Case cases[] = {{6000, "EUR", 60.0}, {6000, "MGA", 6000.0}, {12050, "CHF", 120.5}};
  // Gives each booking a day of its own, since bookings at the same time would be refused as
  // overlapping.
  int day = 1;
  for (const auto& c : cases) {
    auto in = booking(patient, "2025-05-0" + std::to_string(day++) + "T10h00");
    in.tariff_id = add_tariff(c.minor, c.currency);
    in.payment_status = "paid";
    const auto created = sessions::create_session(*db_, in, clock_);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created.value().tariff_amount, c.amount) << c.currency;
    EXPECT_EQ(created.value().tariff_amount_minor, c.minor);
    EXPECT_EQ(created.value().currency, c.currency);
  }
}

// Most cases break two rules at once, and the expected message tells which rule is checked first.
// Callers see only that first refusal, so reordering the checks in create_session changes what
// they are told.
TEST_F(SessionBooking, RefusalsInTheirOrderAndNothingWritten) {
  const auto patient = add_patient();
  const auto ordinary = add_tariff(6000);
  const auto inactive = add_tariff(6000, "EUR", false);
  // One cent above the limit: 100001 minor units are 1000.01 EUR, and the limit is 1000.
  const auto too_dear = add_tariff(100001);
  const auto odd_currency = add_tariff(100, "USD");
  // Occupies 10h00 to 11h00 under another patient, so the overlap cases also show that the rule
  // spans patients.
  add_session(add_patient("Other", "One"), Row{"2025-05-20T10h00", 60, "completed"});
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; the tariff ids come in as
    // arguments, in the order ordinary, inactive, too dear, odd currency.
    void (*patch)(CreateSessionInput&, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
    const char* expected;
  };
  const Case cases[] = {
      {"blank start", [](CreateSessionInput& in, auto, auto, auto, auto) { in.date_start = "  "; },
       "[date_start] date_start is required"},
      {"duration before format",
       [](CreateSessionInput& in, auto, auto, auto, auto) {
         // One below the minimum of 15. The start is unreadable too, but the duration is reported
         // first.
         in.duration_min = 14;
         in.date_start = "garbage";
       },
       "valeur invalide pour duration_min : doit être entre 15 et 300, reçu 14"},
      {"duration above", [](CreateSessionInput& in, auto, auto, auto, auto) { in.duration_min = 301; },
       "valeur invalide pour duration_min : doit être entre 15 et 300, reçu 301"},
      {"format", [](CreateSessionInput& in, auto, auto, auto, auto) { in.date_start = "2025-05-01T10:00:30"; },
       "[date_start] must be YYYY-MM-DDTHHhmm"},
      {"modality before motive",
       [](CreateSessionInput& in, auto, auto, auto, auto) {
         // Both values are unknown; the modality is reported first.
         in.modality = "video";
         in.motive = "x";
       },
       "modality is invalid"},
      {"motive", [](CreateSessionInput& in, auto, auto, auto, auto) { in.motive = "New_patient"; },
       "motive is invalid"},
      {"status", [](CreateSessionInput& in, auto, auto, auto, auto) { in.status = "done"; }, "status is invalid"},
      {"payment status", [](CreateSessionInput& in, auto, auto, auto, auto) { in.payment_status = "Paid"; },
       "payment_status is invalid"},
      {"timing before paid without tariff",
       [](CreateSessionInput& in, auto, auto, auto, auto) {
         // The booking is for 1 May and the clock stands at 15 June, so to_do is refused as past
         // before the missing tariff is looked at.
         in.status = "to_do";
         in.payment_status = "paid";
       },
       "[status] to_do status is only allowed for future sessions"},
      {"paid without tariff before motive",
       [](CreateSessionInput& in, auto, auto, auto, auto) {
         // The patient has no earlier session, so follow_up would be refused too, but the missing
         // tariff comes first.
         in.payment_status = "paid";
         in.motive = "follow_up";
       },
       "[tariff_id] a tariff is required to mark a session as paid"},
      {"motive before tariff",
       [](CreateSessionInput& in, auto, std::int64_t inactive_tariff, auto, auto) {
         // Two later rules meet here: the motive of a first session is judged before the tariff's
         // state.
         in.motive = "follow_up";
         in.tariff_id = inactive_tariff;
       },
       "[motive] first session must use motive new_patient"},
      {"tariff before overlap",
       [](CreateSessionInput& in, auto, std::int64_t inactive_tariff, auto, auto) {
         // The inactive tariff is reported although 10h30 also falls inside the other patient's
         // session.
         in.tariff_id = inactive_tariff;
         in.date_start = "2025-05-20T10h30";
       },
       "[tariff_id] tariff must be active"},
      {"overlap before payment method",
       [](CreateSessionInput& in, auto, auto, auto, auto) {
         // The time conflict is found before the payment method is looked up.
         in.date_start = "2025-05-20T10h30";
         in.payment_method = "Bitcoin";
       },
       "[date_start] sessions.form.validation.overlap"},
      {"payment method before currency",
       [](CreateSessionInput& in, auto, auto, auto, std::int64_t odd) {
         // The tariff has a currency that is not accepted, but the unknown payment method is
         // reported first.
         in.payment_method = "Bitcoin";
         in.tariff_id = odd;
       },
       "unknown payment method"},
      {"currency", [](CreateSessionInput& in, auto, auto, auto, std::int64_t odd) { in.tariff_id = odd; },
       "[currency] unknown currency code"},
      {"amount", [](CreateSessionInput& in, auto, auto, std::int64_t dear, auto) { in.tariff_id = dear; },
       "valeur invalide pour tariff_amount : doit être entre 0 et 1000 EUR, reçu 100001"},
      {"unknown patient", [](CreateSessionInput& in, auto, auto, auto, auto) { in.patient_id = 424242; },
       "FOREIGN KEY constraint failed"},
  };
  (void)ordinary;
  // Taken after the other patient's session was added, so any difference at the end comes from the
  // cases below.
  const auto before = scalar("SELECT COUNT(*) FROM session");
  for (const auto& c : cases) {
    // Each case starts again from a valid booking at the same time. That works only because no
    // case writes a row; otherwise the next ones would be refused for overlap.
    auto in = booking(patient, "2025-05-01T10h00");
    c.patch(in, ordinary, inactive, too_dear, odd_currency);
    const auto r = sessions::create_session(*db_, in, clock_);
    EXPECT_EQ(outcome(r), c.expected) << c.name;
  }
  // Includes the unknown patient, which is refused by the database's foreign key and not by a rule
  // of the service.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), before);
}

// The legacy id must stay unique even when the clock gives the same instant twice.
TEST_F(SessionBooking, TakenLegacyIdGetsARandomSuffix) {
  const auto patient = add_patient();
  const auto first = sessions::create_session(*db_, booking(patient, "2025-05-01T10h00"), clock_);
  ASSERT_TRUE(first);
  auto second_in = booking(patient, "2025-05-02T10h00");
  // The patient already has an earlier session, so follow_up is allowed here.
  second_in.motive = "follow_up";
  const auto second = sessions::create_session(*db_, second_in, clock_);  // same instant
  ASSERT_TRUE(second) << second.error().message();
  const auto legacy = text("SELECT legacy_id FROM session WHERE id = " + std::to_string(second.value().id));
  ASSERT_TRUE(legacy);
  // rfind with position 0 tests for a prefix: the base id is kept and a dash is added.
  EXPECT_EQ(legacy->rfind("session-2025-06-15T10:00:00+00:00-", 0), 0u) << *legacy;
  // The suffix is eight characters long; being random, only its length is checked.
  EXPECT_EQ(legacy->size(), std::string("session-2025-06-15T10:00:00+00:00-").size() + 8);
}

// Starts each editing test from one session booked with a tariff of 6000 minor units.
class SessionEditing : public SessionFixture {
 protected:
  // The base SetUp has to run first, because the helpers below need its database. The session goes
  // through create_session and not raw SQL, so its stored price is the one copied from the tariff.
  // A failed assertion here keeps the test body from running.
  void SetUp() override {
    SessionFixture::SetUp();
    patient_ = add_patient();
    tariff_ = add_tariff(6000);
    auto in = booking(patient_, "2025-05-01T10h00");
    in.tariff_id = tariff_;
    const auto created = sessions::create_session(*db_, in, clock_);
    ASSERT_TRUE(created) << created.error().message();
    id_ = created.value().id;
    input_ = in;
  }
  // Reads one column of the session under test as text, with "NULL" standing for a null, so that
  // both can be compared as plain strings.
  std::string col(const std::string& column) {
    return text("SELECT " + column + " FROM session WHERE id = " + std::to_string(id_)).value_or("NULL");
  }
  // Marks the session as billed directly in the table. The billed amount of 60 lets tests see
  // whether an update keeps or clears it.
  void bill(const std::string& status = "invoiced") {
    exec("UPDATE session SET billing_status = '" + status + "', billed_amount = 60 WHERE id = " + std::to_string(id_));
  }
  std::int64_t patient_ = 0;
  std::int64_t tariff_ = 0;
  std::int64_t id_ = 0;
  // The input that create_session accepted, used as the starting point of each edit.
  CreateSessionInput input_;
};

// An unbilled session can change everything, even its patient, and the edit is recorded once.
TEST_F(SessionEditing, UnbilledUpdateRewritesTheRowAndAddsOneEvent) {
  const auto other = add_patient("Anne", "Martin");
  auto up = edit_of(id_, input_);
  up.patient_id = other;
  up.date_start = "2025-05-03T11:30";
  // Padding is trimmed on update as it is on creation.
  up.modality = " remote ";
  const auto r = sessions::update_session(*db_, up, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r.value().patient_id, other);
  EXPECT_EQ(r.value().date_start, "2025-05-03T11h30");
  EXPECT_EQ(r.value().modality, "remote");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event WHERE session_id = " + std::to_string(id_)), 1);
  EXPECT_EQ(text("SELECT updated_at FROM session_update_event"), "2025-06-15T10:00:00+00:00");
  EXPECT_EQ(text("SELECT created_at FROM session_update_event"), "2025-06-15T10:00:00+00:00");
}

// An unbilled session keeps the price it was booked at until its tariff is changed for another.
TEST_F(SessionEditing, SameTariffKeepsItsStoredPriceAnotherTakesTheCurrentOne) {
  // The tariff now costs 7000 while the session holds 6000, so the expected 6000 can only be the
  // stored price.
  exec("UPDATE tariff SET amount = 70, amount_minor = 7000 WHERE id = " + std::to_string(tariff_));
  auto up = edit_of(id_, input_);
  ASSERT_TRUE(sessions::update_session(*db_, up, clock_));
  EXPECT_EQ(col("tariff_amount_minor"), "6000");
  const auto dearer = add_tariff(8000, "CHF");
  up.tariff_id = dearer;
  const auto r = sessions::update_session(*db_, up, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().tariff_amount_minor, 8000);
  EXPECT_EQ(r.value().currency, "CHF");
  // Removing the tariff also removes the amount, and the currency returns from CHF to EUR.
  up.tariff_id = std::nullopt;
  const auto none = sessions::update_session(*db_, up, clock_);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value().tariff_amount_minor, std::nullopt);
  EXPECT_EQ(none.value().currency, "EUR");
}

// Once billed, a new patient or start in the input is ignored without an error, while status,
// payment and tariff are still written.
TEST_F(SessionEditing, BilledSessionOnlyChangesStatusPaymentAndTariff) {
  bill();
  const auto other = add_patient("Anne", "Martin");
  // An existing session where the new start would overlap: no overlap rule for a billed one.
  add_session(other, Row{"2025-05-10T09h00", 60, "completed"});
  auto up = edit_of(id_, input_);
  up.patient_id = other;
  up.date_start = "2025-05-10T09h00";
  up.status = "no_show";
  up.tariff_id = tariff_;  // unchanged tariff: no tariff rule, the price is copied again
  up.payment_status = "paid";
  // Unlike an unbilled session, a billed one takes the tariff's current price even if the tariff
  // is the same, so the expected amount is 6500 and not 6000.
  exec("UPDATE tariff SET amount = 65, amount_minor = 6500 WHERE id = " + std::to_string(tariff_));
  const auto r = sessions::update_session(*db_, up, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r.value().patient_id, patient_);
  EXPECT_EQ(r.value().date_start, "2025-05-01T10h00");
  EXPECT_EQ(r.value().status, "no_show");
  EXPECT_EQ(r.value().payment_status, "paid");
  EXPECT_EQ(r.value().tariff_amount_minor, 6500);
  EXPECT_EQ(col("billing_status"), "invoiced");
  // The tariff did not change, so the billed amount stays, although the copied price did change.
  EXPECT_EQ(col("billed_amount"), "60");
}

// A billed session skips other rules, but a changed tariff is still checked before anything is
// written.
TEST_F(SessionEditing, BilledSessionChecksTheTariffItWrites) {
  bill("paid");
  auto up = edit_of(id_, input_);
  // Paid with the tariff removed: judged on the tariff written, not the stored one.
  up.payment_status = "paid";
  up.tariff_id = std::nullopt;
  EXPECT_EQ(outcome(sessions::update_session(*db_, up, clock_)),
            "[tariff_id] a tariff is required to mark a session as paid");
  // A changed tariff passes the tariff rule.
  up.tariff_id = add_tariff(0, "EUR", true, true);
  EXPECT_EQ(outcome(sessions::update_session(*db_, up, clock_)),
            "[tariff_id] non-cancelled sessions cannot use a cancellation tariff");
  up.tariff_id = add_tariff(5000, "EUR", false);
  EXPECT_EQ(outcome(sessions::update_session(*db_, up, clock_)), "[tariff_id] tariff must be active");
  // None of the three refusals above changed the row or added an event.
  EXPECT_EQ(col("tariff_id"), std::to_string(tariff_));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_update_event"), 0);
  // An accepted change clears the billed amount.
  up.tariff_id = add_tariff(7000);
  const auto r = sessions::update_session(*db_, up, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r.value().tariff_amount_minor, 7000);
  // Another tariff makes the old 60 meaningless, so it is cleared, while the billing status stays
  // as it was.
  EXPECT_EQ(col("billed_amount"), "NULL");
  EXPECT_EQ(col("billing_status"), "paid");
}

// The payment method is checked before the session is looked up, so a bad method hides an unknown
// id.
TEST_F(SessionEditing, UnknownSessionAfterThePaymentMethodRule) {
  auto up = edit_of(4242, input_);
  up.payment_method = "Bitcoin";
  EXPECT_EQ(outcome(sessions::update_session(*db_, up, clock_)), "unknown payment method");
  up.payment_method = std::nullopt;
  const auto r = sessions::update_session(*db_, up, clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ServiceError::Kind::NotFound);
  EXPECT_EQ(r.error().message(), "session not found: 4242");
}

// The session being edited does not count as an earlier session of its patient, so the rule for a
// first session still applies to it.
TEST_F(SessionEditing, EditingTheOnlySessionToFollowUpIsRefused) {
  auto up = edit_of(id_, input_);
  up.motive = "follow_up";
  EXPECT_EQ(outcome(sessions::update_session(*db_, up, clock_)), "[motive] first session must use motive new_patient");
  EXPECT_EQ(col("motive"), "new_patient");
}

// The row and its event are written together: an edit without its event must not remain.
TEST_F(SessionEditing, FailedEventRowUndoesTheUpdate) {
  exec("CREATE TRIGGER no_events BEFORE INSERT ON session_update_event BEGIN SELECT RAISE(ABORT, 'no events'); END");
  auto up = edit_of(id_, input_);
  // Moves the duration away from the booked 45, so an edit that was not undone would read 60.
  up.duration_min = 60;
  const auto r = sessions::update_session(*db_, up, clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ServiceError::Kind::Database);
  EXPECT_EQ(col("duration_min"), "45");
}

// Changing the patient or the start must carry over to the note and its chunks, which hold copies
// of them.
TEST_F(SessionEditing, MovedNoteFollowsItsSessionInPlace) {
  const auto note = add_note(id_, patient_);
  // The chunk's id is taken before the move; finding the new patient under the same id shows that
  // the row was updated and not replaced.
  const auto chunk = scalar("SELECT id FROM note_chunk WHERE note_id = " + std::to_string(note));
  const auto other = add_patient("Anne", "Martin");
  auto up = edit_of(id_, input_);
  up.patient_id = other;
  up.date_start = "2025-05-02T10h00";
  const auto r = sessions::update_session_moving_note(*db_, up, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r.value().moved_note, note);
  // The former patient is returned because the updated rows no longer hold it.
  EXPECT_EQ(r.value().previous_patient_id, patient_);
  EXPECT_EQ(scalar("SELECT patient_id FROM session_note WHERE id = " + std::to_string(note)), other);
  EXPECT_EQ(scalar("SELECT patient_id FROM note_chunk WHERE id = " + std::to_string(chunk)), other);
  const auto ms = scalar("SELECT session_date FROM session_note WHERE id = " + std::to_string(note));
  // The note stores its date in epoch milliseconds, so the expected value is made with the
  // service's own parser.
  const auto expected = sessions::parse_session_date_to_epoch_ms("2025-05-02T10h00");
  ASSERT_TRUE(expected);
  EXPECT_EQ(ms, expected.value());
  // An edit that moves nothing reports nothing.
  const auto again = sessions::update_session_moving_note(*db_, up, clock_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().moved_note, std::nullopt);
}

}  // namespace
}  // namespace tolvarek_test
