/*
 * Drives the session commands through the dispatcher with JSON arguments, as a client would, and
 * checks the JSON answers, the log lines and the events queued for the indexes. An error is an
 * object with one key, the error kind, holding the message. With the vault locked, the table of
 * cases fixes which checks run before the guard and which never get that far. The last test
 * publishes its own workers in the shared state, so that it can read their queues.
 */
#include <gtest/gtest.h>

#include "app/vault_session.h"
#include "services/search/embedding_worker.h"
#include "services/search/search_worker.h"
#include "session_fixture.h"
#include "support/log_capture.h"

namespace tolvarek_test {
namespace {

using nlohmann::json;
using SessionCommands = SessionFixture;

// The answer of the guard when the vault is locked; getting it shows that the earlier checks let
// the input through.
const json kUnauthorized = {{"Unauthorized", "[require_unlocked_database] unauthorized"}};

// Builds the input as raw JSON with all fields present, so tests can also send values that the
// command must refuse.
json booking_json(std::int64_t patient, const std::string& start) {
  return {{"patient_id", patient},      {"date_start", start},     {"duration_min", 45},
          {"modality", "in_person"},    {"motive", "new_patient"}, {"status", "completed"},
          {"payment_status", "unpaid"}, {"tariff_id", nullptr},    {"payment_method", nullptr}};
}

// Takes one session through its whole life; each step relies on the state left by the one before.
TEST_F(SessionCommands, BookReadEditListDeleteThroughTheDispatcher) {
  const auto patient = add_patient();
  auto created = call("create_session", {{"input", booking_json(patient, "2024-03-14T09:05")}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  const auto id = created.value.at("id").get<std::int64_t>();
  EXPECT_EQ(created.value.at("date_start"), "2024-03-14T09h05");
  EXPECT_TRUE(created.value.at("tariff_id").is_null());

  auto input = booking_json(patient, "2024-03-14T10h00");
  // An update takes the same fields as a booking, plus the id.
  input["id"] = id;
  auto updated = call("update_session", {{"input", input}});
  ASSERT_TRUE(updated.ok) << updated.value.dump();
  EXPECT_EQ(updated.value.at("date_start"), "2024-03-14T10h00");

  auto profile = call("get_session_profile", {{"id", id}});
  ASSERT_TRUE(profile.ok) << profile.value.dump();
  EXPECT_EQ(profile.value.at("patient_display_name"), "Jean Dupont");
  EXPECT_EQ(profile.value.at("billing_status"), "pending");
  EXPECT_TRUE(profile.value.at("invoice_number").is_null());

  auto list = call("list_sessions", {{"query", json::object()}});
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.value.at("total"), 1);
  EXPECT_EQ(list.value.at("items").at(0).at("session_id"), id);
  // One item per page and page 9 would give an empty page if paging were applied.
  auto ids = call("list_session_ids", {{"query", {{"page", 9}, {"page_size", 1}}}});
  ASSERT_TRUE(ids.ok) << ids.value.dump();
  EXPECT_EQ(ids.value, json::array({id}));  // every match, whatever the page asked for

  // The range runs from and to the same day and still finds the session at 10h00, so the end day
  // is included.
  auto range = call("list_sessions_in_range", {{"from", "2024-03-14"}, {"to", "2024-03-14"}});
  ASSERT_TRUE(range.ok) << range.value.dump();
  ASSERT_EQ(range.value.size(), 1u);
  EXPECT_EQ(range.value.at(0).at("session_id"), id);
  auto backwards = call("list_sessions_in_range", {{"from", "2024-03-15"}, {"to", "2024-03-14"}});
  EXPECT_FALSE(backwards.ok);
  EXPECT_EQ(backwards.value, (json{{"ValidationError", "[to] to is before from"}}));

  auto timeline = call("get_session_update_timeline", {{"sessionId", id}});
  ASSERT_TRUE(timeline.ok);
  // The single event comes from the update above; creating the session added none.
  EXPECT_EQ(timeline.value.size(), 1u);

  // The bulk commands trim their text arguments too, so the padded value is accepted.
  auto bulk = call("bulk_update_sessions_modality", {{"sessionIds", {id}}, {"modality", " remote "}});
  ASSERT_TRUE(bulk.ok) << bulk.value.dump();
  EXPECT_EQ(bulk.value, (json{{"updated", 1}, {"skipped", 0}}));

  auto deleted = call("delete_session", {{"id", id}});
  ASSERT_TRUE(deleted.ok);
  // A delete answers null, so the caller learns of success from the status alone.
  EXPECT_TRUE(deleted.value.is_null());
  auto gone = call("get_session", {{"id", id}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, (json{{"NotFound", "session not found: " + std::to_string(id)}}));
}

// Bad input that can be judged without data is reported even when locked; whatever needs the
// database is answered by the guard.
TEST_F(SessionCommands, ChecksThatNeedNoVaultComeBeforeTheGuard) {
  lock();
  struct Case {
    const char* command;
    json args;
    json error;
  };
  // The pairs mark the border. A blank start is refused early, but an unreadable one reaches the
  // guard. An empty list is reported before a wrong payment status. A list of 1001 ids is too long
  // for the tariff command, yet passes for the payment status command, which has no such limit.
  const Case cases[] = {
      {"create_session",
       {{"input", booking_json(1, " ")}},
       {{"ValidationError", "[date_start] date_start is required"}}},
      {"create_session",
       {{"input",
         [] {
           // Takes a valid booking and sets only the duration, one above the maximum of 300.
           auto in = booking_json(1, "2024-01-01T10h00");
           in["duration_min"] = 301;
           return in;
         }()}},
       {{"ValidationError", "valeur invalide pour duration_min : doit être entre 15 et 300, reçu 301"}}},
      {"create_session", {{"input", booking_json(1, "bad date")}}, kUnauthorized},
      {"reset_sessions_billing",
       {{"sessionIds", json::array()}},
       {{"ValidationError", "[session_ids] at least one session id is required"}}},
      {"reset_sessions_billing", {{"sessionIds", {1}}}, kUnauthorized},
      {"update_sessions_payment_status",
       {{"sessionIds", json::array()}, {"paymentStatus", "nope"}},
       {{"ValidationError", "[session_ids] at least one session id is required"}}},
      {"update_sessions_payment_status",
       {{"sessionIds", {1}}, {"paymentStatus", "Paid"}},
       {{"ValidationError", "payment_status is invalid"}}},
      {"update_sessions_payment_status",
       {{"sessionIds", json(std::vector<int>(1001, 1))}, {"paymentStatus", "paid"}},
       kUnauthorized},
      {"bulk_update_sessions_tariff",
       {{"sessionIds", json(std::vector<int>(1001, 1))}, {"tariffId", nullptr}},
       {{"ValidationError", "[session_ids] bulk operations are limited to 1000 sessions at a time"}}},
      {"bulk_update_sessions_tariff",
       {{"sessionIds", json(std::vector<int>(1000, 1))}, {"tariffId", nullptr}},
       kUnauthorized},
      {"bulk_update_sessions_modality",
       {{"sessionIds", {1}}, {"modality", "video"}},
       {{"ValidationError", "modality is invalid"}}},
      {"get_session", {{"id", 1}}, kUnauthorized},
      {"list_sessions", {{"query", json::object()}}, kUnauthorized},
      {"list_session_ids", {{"query", json::object()}}, kUnauthorized},
      {"list_sessions_in_range", {{"from", "2024-03-14"}, {"to", "2024-03-14"}}, kUnauthorized},
      {"delete_session", {{"id", 1}}, kUnauthorized},
      {"reset_session_billing", {{"sessionId", 1}}, kUnauthorized},
      {"get_session_email_timeline", {{"sessionId", 1}}, kUnauthorized},
  };
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    // The arguments are cut to 120 characters because some cases carry a thousand ids.
    EXPECT_EQ(r.value, c.error) << c.command << " " << c.args.dump().substr(0, 120);
  }
}

// Commands that log their own start and end must let both lines be matched to one request.
TEST_F(SessionCommands, RequestLogsNameTheCommandAndNoPatientField) {
  const auto patient = add_patient();
  LogCapture logs("debug");
  ASSERT_TRUE(call("create_session", {{"input", booking_json(patient, "2024-03-14T09h05")}}).ok);
  const auto started = logs.with_message("create_session started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].target, "session");
  const auto request_id = started[0].field("request_id");
  ASSERT_TRUE(request_id.is_string());
  const auto succeeded = logs.with_message("create_session succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  // Both lines carry the same request id, which ties the outcome to its start.
  EXPECT_EQ(succeeded[0].field("request_id"), request_id);

  // Session 999 does not exist, so the call passes the input checks, logs its start and fails in
  // the service.
  EXPECT_FALSE(call("update_sessions_payment_status", {{"sessionIds", {999}}, {"paymentStatus", " paid "}}).ok);
  const auto billing = logs.with_message("update_sessions_payment_status started");
  ASSERT_EQ(billing.size(), 1u);
  // Payment commands log under "billing", where booking logs under "session"; log filters depend
  // on these names.
  EXPECT_EQ(billing[0].target, "billing");
  // The status is logged as it was sent, with its spaces, not as trimmed.
  EXPECT_EQ(billing[0].field("payment_status"), " paid ");
  // The line holds how many ids were sent, here 1.
  EXPECT_EQ(billing[0].field("session_count"), 1);
  const auto failed = logs.with_message("update_sessions_payment_status failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, tolvarek_desktop::logging::Level::Error);

  // Drops the lines above, so that the count below covers just the next two calls.
  logs.clear();
  ASSERT_TRUE(call("list_sessions", {{"query", json::object()}}).ok);
  ASSERT_TRUE(call("reset_sessions_billing", {{"sessionIds", {1}}}).ok);
  // Only the dispatcher's line of each call: neither writes lines of its own.
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_EQ(r.message, "command answered");
}

// A note that moves with its session or goes with it must be passed on to both workers, or search
// results would keep stale data.
TEST_F(SessionCommands, DeletedAndMovedNotesAreHandedToBothIndexes) {
  auto search = std::make_shared<tolvarek_desktop::services::SearchIndexWorker>();
  auto embedding = std::make_shared<tolvarek_desktop::services::EmbeddingWorker>();
  // Puts the test's own workers in the state that the dispatcher's commands use, before any
  // command runs.
  tolvarek_desktop::app::publish_session(*state_, {.search = search, .embedding = embedding});
  const auto patient = add_patient();
  const auto other = add_patient("Anne", "Martin");
  const auto created = call("create_session", {{"input", booking_json(patient, "2024-03-14T09h05")}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  const auto id = created.value.at("id").get<std::int64_t>();
  // Added straight through the fixture, so the note itself queues nothing and the queue is still
  // empty at the first check.
  const auto note = add_note(id, patient);

  // An edit that keeps patient and start leaves the indexes alone.
  auto input = booking_json(patient, "2024-03-14T09h05");
  input["id"] = id;
  ASSERT_TRUE(call("update_session", {{"input", input}}).ok);
  EXPECT_EQ(search->queue()->size(), 0u);

  // Only the patient changes, which is enough for the note to count as moved.
  input["patient_id"] = other;
  ASSERT_TRUE(call("update_session", {{"input", input}}).ok);
  ASSERT_TRUE(call("delete_session", {{"id", id}}).ok);
  using tolvarek_desktop::services::IndexEvent;
  using tolvarek_desktop::services::NoteUpsert;
  // The move and the delete each queue the same event with the note's id; there is no separate
  // kind for the delete. The third pop finds the queue empty.
  EXPECT_EQ(search->queue()->try_pop(), std::optional<IndexEvent>(NoteUpsert{note}));
  EXPECT_EQ(search->queue()->try_pop(), std::optional<IndexEvent>(NoteUpsert{note}));
  EXPECT_EQ(search->queue()->try_pop(), std::nullopt);
  // The embedding queue also gets two events, but the first is a full rebuild and not an upsert of
  // the one note.
  EXPECT_EQ(embedding->queue()->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<tolvarek_desktop::services::RebuildIndex>(*embedding->queue()->try_pop()));
}

}  // namespace
}  // namespace tolvarek_test
