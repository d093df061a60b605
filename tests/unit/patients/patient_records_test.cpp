/*
 * Follows patient records through create, read, update and soft delete, checking both the answers
 * of the commands and the rows left in the database. The last tests publish a search worker into
 * the application state and watch its bounded queue: a successful create or update adds a reindex
 * event, and a full queue holds the writing command back. Those tests fill or drain the queue
 * themselves, so the moment at which a writer blocks is under their control.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "app/vault_session.h"
#include "patients/patient_fixture.h"
#include "services/patients/external_mapping.h"
#include "services/search/search_worker.h"
#include "support/held_sender.h"
#include "support/log_capture.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

class PatientRecords : public tolvarek_test::PatientFixture {};

TEST_F(PatientRecords, CreateReturnsTheStoredFileWithOneTimestamp) {
  // Info level is enough here, because both lines of a create are written at that level.
  tolvarek_test::LogCapture logs("info");
  auto r = call("create_patient", {{"input", valid_input()}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const json& p = r.value;
  EXPECT_EQ(p.size(), 24u);
  // Members go out in the record's declaration order.
  std::vector<std::string> keys;
  // The order has to be read from r.raw: an nlohmann::json object sorts its keys by name and would
  // hide the order in which they were sent.
  for (auto it = r.raw.begin(); it != r.raw.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected_keys = {"id",
                                                  "practitioner_id",
                                                  "first_name",
                                                  "last_name",
                                                  "civility",
                                                  "preferred_first_name",
                                                  "default_tariff_id",
                                                  "mutuelle_sessions",
                                                  "email",
                                                  "phone",
                                                  "sex",
                                                  "birth_date",
                                                  "address_number",
                                                  "address_type",
                                                  "address_street",
                                                  "address_postal_code",
                                                  "address_city",
                                                  "address_complement",
                                                  "notes",
                                                  "tags",
                                                  "expected_currency",
                                                  "created_at",
                                                  "updated_at",
                                                  "deleted_at"};
  EXPECT_EQ(keys, expected_keys);
  // Equality down to the last digit requires one clock reading for both columns; two readings
  // could differ by a fraction.
  EXPECT_EQ(p["created_at"], p["updated_at"]);
  EXPECT_TRUE(p["deleted_at"].is_null());
  EXPECT_TRUE(p["practitioner_id"].is_null());
  EXPECT_TRUE(p["email"].is_null());
  const std::string ts = p["created_at"];
  // The fraction is either absent or has exactly 3, 6 or 9 digits, and the offset is written as
  // +00:00 rather than Z.
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << ts;
  const std::int64_t id = p["id"];
  {
    auto c = db_->connection();
    auto st = c->prepare("SELECT legacy_id FROM patient WHERE id = ?1");
    st.bind(1, id);
    ASSERT_TRUE(st.step());
    // The legacy id is built from the same text as created_at, so the two must be formatted
    // identically.
    EXPECT_EQ(st.column_text(0), "patient-" + ts);
  }
  // get_patient of an untouched patient gives back exactly what create returned.
  auto got = call("get_patient", {{"id", id}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, p);

  auto started = logs.with_message("create_patient started");
  auto succeeded = logs.with_message("create_patient succeeded");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(started[0].target, "patient");
  // A shared request id shows that both lines come from the same call.
  EXPECT_EQ(started[0].field("request_id"), succeeded[0].field("request_id"));
  EXPECT_EQ(succeeded[0].field("patient_id"), id);
  // Patient values never reach the log.
  for (const auto& rec : logs.records()) {
    for (const auto& [k, v] : rec.fields) EXPECT_EQ(v.dump().find("DUPONT"), std::string::npos) << k;
  }
}

// Fractions grow in groups of three digits and are left out when zero. 120 ms gives .120, not .12;
// 1 µs needs six digits and gives .000001; 5 ns needs nine.
TEST_F(PatientRecords, TimestampTextUsesTheFewestFractionDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2025} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  EXPECT_EQ(services::patient_timestamp(base), "2025-03-04T05:06:07+00:00");
  EXPECT_EQ(services::patient_timestamp(base + milliseconds{120}), "2025-03-04T05:06:07.120+00:00");
  EXPECT_EQ(services::patient_timestamp(base + microseconds{1}), "2025-03-04T05:06:07.000001+00:00");
  EXPECT_EQ(services::patient_timestamp(base + nanoseconds{5}), "2025-03-04T05:06:07.000000005+00:00");
}

TEST_F(PatientRecords, UpdateRewritesEveryFieldAndKeepsIdentity) {
  // Sets the optional fields that the update leaves out or blanks, so that a null afterwards can
  // only come from the update.
  const std::int64_t id = create({{"notes", "first notes"}, {"preferred_first_name", "jo"}, {"email", "a@b.fr"}});
  auto before = call("get_patient", {{"id", id}}).value;
  // Makes sure the clock has moved on before the update, since updated_at must come out strictly
  // later than created_at.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  json input = valid_input();
  input["id"] = id;
  input["last_name"] = "durand";
  // A note made of white space only is stored as null.
  input["notes"] = "  \n ";
  // preferred_first_name and email absent: cleared, not kept.
  input.erase("preferred_first_name");
  input.erase("email");
  auto r = call("update_patient", {{"input", input}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["last_name"], "DURAND");
  EXPECT_TRUE(r.value["notes"].is_null());
  EXPECT_TRUE(r.value["preferred_first_name"].is_null());
  EXPECT_TRUE(r.value["email"].is_null());
  EXPECT_EQ(r.value["created_at"], before["created_at"]);
  // Comparing the texts follows time even when the fractions differ in length: the "+" that ends a
  // shorter one sorts before "." and before the digits, so 07+00:00 comes before 07.120+00:00.
  EXPECT_GT(r.value["updated_at"].get<std::string>(), before["created_at"].get<std::string>());
  // The update must leave both created_at and legacy_id alone; if either changed, they would no
  // longer match.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient WHERE legacy_id = 'patient-' || created_at"), 1);
}

TEST_F(PatientRecords, SoftDeleteHidesThePatientAndDropsOnlyItsPatientMappings) {
  const std::int64_t id = create();
  const std::int64_t other = create({{"first_name", "other"}});
  const std::int64_t session = add_session(id, "2025-01-02T10h00");
  {
    auto c = db_->connection();
    // Three mappings: the deleted patient's, one of its sessions' and another patient's. Ids come
    // from separate tables, so a patient and a session may share a number, and the delete has to
    // look at the entity type as well as the id.
    ASSERT_TRUE(services::insert_external_mapping(*c, std::to_string(id), "D-1", "doctolib", "patient", "t"));
    ASSERT_TRUE(services::insert_external_mapping(*c, std::to_string(session), "S-1", "doctolib", "session", "t"));
    ASSERT_TRUE(services::insert_external_mapping(*c, std::to_string(other), "D-2", "doctolib", "patient", "t"));
  }
  auto del = call("delete_patient", {{"id", id}});
  ASSERT_TRUE(del.ok) << del.value.dump();
  EXPECT_TRUE(del.value.is_null());
  // The row stays in the table, marked with one timestamp used for both deleted_at and updated_at.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient WHERE id = " + std::to_string(id) +
                   " AND deleted_at IS NOT NULL AND deleted_at = updated_at"),
            1);
  // The mapping that remains is the other patient's.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'patient'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'session'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 1);

  // From here on a deleted patient is answered like one that never existed, and that includes a
  // second delete.
  const json not_found = {{"NotFound", "patient not found: " + std::to_string(id)}};
  EXPECT_EQ(call("delete_patient", {{"id", id}}).value, not_found);
  EXPECT_EQ(call("get_patient", {{"id", id}}).value, not_found);
  EXPECT_EQ(call("get_patient_session_timeline", {{"patientId", id}}).value, not_found);
  json input = valid_input();
  input["id"] = id;
  EXPECT_EQ(call("update_patient", {{"input", input}}).value, not_found);
  // A field error still comes before the existence check.
  input["first_name"] = "";
  EXPECT_EQ(call("update_patient", {{"input", input}}).value, json({{"ValidationError", "first_name is required"}}));
  // This command does not report a missing patient as an error; it answers false.
  EXPECT_EQ(call("patient_has_portal_space", {{"patientId", id}}).value, json(false));
}

TEST_F(PatientRecords, UnknownIdsAnswerNotFoundWithTheId) {
  // Besides an ordinary unused id, this takes a negative one and the largest 64-bit value, which
  // must come back in the message with no digit lost.
  for (std::int64_t id : {std::int64_t{42}, std::int64_t{-1}, std::int64_t{9223372036854775807}}) {
    const json not_found = {{"NotFound", "patient not found: " + std::to_string(id)}};
    EXPECT_EQ(call("get_patient", {{"id", id}}).value, not_found);
    EXPECT_EQ(call("delete_patient", {{"id", id}}).value, not_found);
    EXPECT_EQ(call("get_patient_session_timeline", {{"patientId", id}}).value, not_found);
    json input = valid_input();
    input["id"] = id;
    EXPECT_EQ(call("update_patient", {{"input", input}}).value, not_found);
    EXPECT_EQ(call("patient_has_portal_space", {{"patientId", id}}).value, json(false));
    // The summary reads the quota of the patient row; with no row it is a database error.
    auto summary = call("get_patient_billing_summary", {{"patientId", id}});
    EXPECT_FALSE(summary.ok);
    // Only the kind of the error is checked; its text is printed if the check fails.
    EXPECT_TRUE(summary.value.contains("Database")) << summary.value.dump();
  }
}

TEST_F(PatientRecords, NullQuotaColumnReadsAsZero) {
  // Starting from 4 shows that the 0 read later comes from the NULL column and not from the value
  // given at creation.
  const std::int64_t id = create({{"mutuelle_sessions", 4}});
  exec("UPDATE patient SET mutuelle_sessions = NULL");
  EXPECT_EQ(call("get_patient", {{"id", id}}).value["mutuelle_sessions"], 0);
}

TEST_F(PatientRecords, PortalSpaceFlagReadsOnlyThePortalPatientId) {
  const std::int64_t id = create();
  EXPECT_EQ(call("patient_has_portal_space", {{"patientId", id}}).value, json(false));
  // A token id alone leaves the flag false; it turns true only once portal_patient_id has been
  // set.
  exec("UPDATE patient SET portal_token_id = 'tok'");
  EXPECT_EQ(call("patient_has_portal_space", {{"patientId", id}}).value, json(false));
  exec("UPDATE patient SET portal_patient_id = ''");
  EXPECT_EQ(call("patient_has_portal_space", {{"patientId", id}}).value, json(true));
}

// ---- search-index seam ----

TEST_F(PatientRecords, WritesQueueReindexEventsDeleteQueuesNone) {
  auto worker = std::make_shared<services::SearchIndexWorker>();
  EXPECT_EQ(worker->queue()->capacity(), 1024u);
  // The worker has to be published before the writes, because the commands find it through the
  // state.
  app::publish_session(*state_, {.search = worker});
  const std::int64_t id = create();
  json input = valid_input();
  input["id"] = id;
  ASSERT_TRUE(call("update_patient", {{"input", input}}).ok);
  // A refused write queues nothing.
  input["first_name"] = "";
  EXPECT_FALSE(call("update_patient", {{"input", input}}).ok);
  ASSERT_TRUE(call("delete_patient", {{"id", id}}).ok);

  std::vector<services::IndexEvent> drained;
  while (auto e = worker->queue()->try_pop()) drained.push_back(*e);
  // Create and update queue one event each. The refused update and the delete add none, so two
  // remain from four calls.
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0], services::IndexEvent(services::PatientReindex{id}));
  EXPECT_EQ(drained[1], services::IndexEvent(services::PatientReindex{id}));
}

TEST_F(PatientRecords, AClosedOrMissingWorkerDoesNotFailTheWrite) {
  EXPECT_TRUE(call("create_patient", {{"input", valid_input()}}).ok);  // no worker at all
  auto worker = std::make_shared<services::SearchIndexWorker>();
  // Shutting down before publishing gives the command a worker that can no longer accept events.
  // The write must succeed all the same, as the index is secondary to the stored record.
  worker->shutdown();
  app::publish_session(*state_, {.search = worker});
  EXPECT_TRUE(call("create_patient", {{"input", valid_input()}}).ok);
  // enqueue returns an error text on failure and an empty optional on success, which is why other
  // tests assert that its result is false.
  EXPECT_EQ(worker->enqueue(services::PatientReindex{1}),
            std::optional<std::string>("index queue send failed: channel closed"));
}

TEST_F(PatientRecords, AFullQueueHoldsTheWriterUntilThereIsRoom) {
  // A capacity of two lets the pair of events below fill the queue, so the next sender must wait.
  auto worker = std::make_shared<services::SearchIndexWorker>(2);
  app::publish_session(*state_, {.search = worker});
  ASSERT_FALSE(worker->enqueue(services::RebuildAll{}));
  ASSERT_FALSE(worker->enqueue(services::RebuildAll{}));
  // Atomic because the writer thread sets it while the test thread reads it.
  std::atomic<bool> answered{false};
  std::thread writer([&] {
    EXPECT_TRUE(call("create_patient", {{"input", valid_input()}}).ok);
    answered = true;
  });
  // The patient is stored, but the command waits for room before it answers.
  EXPECT_TRUE(tolvarek_test::wait_sender_held(*worker->queue()));
  // Finding the row while the writer still waits shows that the patient is stored before the event
  // is queued.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 1);
  EXPECT_FALSE(answered.load());
  // Taking one event out makes the room the writer is waiting for; without it, the join below
  // would never return.
  ASSERT_TRUE(worker->queue()->try_pop());
  writer.join();
  EXPECT_TRUE(answered.load());
  // Two events less the one taken plus the patient's own makes two again.
  EXPECT_EQ(worker->queue()->size(), 2u);
}

TEST_F(PatientRecords, LockingWakesAWriterBlockedOnAFullQueue) {
  auto worker = std::make_shared<services::SearchIndexWorker>(1);
  app::publish_session(*state_, {.search = worker});
  ASSERT_FALSE(worker->enqueue(services::RebuildAll{}));
  // The create must still answer with success although the vault is locked while it waits: its
  // patient was stored before it blocked.
  std::thread writer([&] { EXPECT_TRUE(call("create_patient", {{"input", valid_input()}}).ok); });
  EXPECT_TRUE(tolvarek_test::wait_sender_held(*worker->queue()));
  state_->lock();  // takes the worker out and shuts it down
  // The join returns only if locking released the writer, since nothing here takes an event off
  // the queue.
  writer.join();
  EXPECT_TRUE(worker->queue()->closed());
}

}  // namespace
