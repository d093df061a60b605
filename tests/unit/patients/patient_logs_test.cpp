/*
 * Runs the patient commands against the fixture's database and checks what they write to the log.
 * A table lists a command, its arguments and the "patient" lines expected from it; a fresh capture
 * is opened around the call, so lines from the setup are not counted. The table compares messages,
 * levels and field names, and separate checks cover selected values such as ids, counts and error
 * texts. Further tests cover the warnings left by refused fields and the messages sent to a
 * crash-report client bound for the length of one test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "patients/patient_fixture.h"
#include "support/log_capture.h"
#include "telemetry/crash_client.h"
#include "telemetry/fake_ingest.h"

using namespace tolvarek_desktop;
using logging::Level;
using nlohmann::json;

namespace {

// One expected log line. Only the field names are held, because values such as the request id
// change from run to run.
struct Line {
  std::string message;
  Level level;
  std::vector<std::string> fields;  // names, in order
};

// One command call with its expected lines. An empty list is a real expectation: the command must
// write no "patient" line at all.
struct LogCase {
  const char* name;
  std::string command;
  json args;
  std::vector<Line> lines;  // every "patient" line the call writes, in order
};

class PatientLogs : public tolvarek_test::PatientFixture {
 protected:
  // Drops the values and keeps the order of the fields, so a swapped pair fails the comparison
  // just as a missing name does.
  static std::vector<std::string> names(const tolvarek_test::LogCapture::Record& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.fields) out.push_back(k);
    return out;
  }
  std::vector<tolvarek_test::LogCapture::Record> patient_lines(const tolvarek_test::LogCapture& logs) {
    std::vector<tolvarek_test::LogCapture::Record> out;
    for (const auto& r : logs.records())
      if (r.target == "patient") out.push_back(r);
    return out;
  }
  // Compares a capture with its case. The size assertion comes first because the loop indexes both
  // lists with the same i; when it fails, it leaves only this function and the caller goes on to
  // its next case.
  void check(const tolvarek_test::LogCapture& logs, const LogCase& c) {
    const auto got = patient_lines(logs);
    ASSERT_EQ(got.size(), c.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(c.lines[i].message);
      EXPECT_EQ(got[i].message, c.lines[i].message);
      EXPECT_EQ(got[i].level, c.lines[i].level);
      EXPECT_EQ(names(got[i]), c.lines[i].fields);
    }
    // A case that expects no lines has no request id to look at, and front() on an empty vector
    // would be undefined.
    if (!got.empty()) {
      const json request_id = got.front().field("request_id");
      // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
      // fourth with 8, 9, a or b.
      EXPECT_TRUE(std::regex_match(request_id.get<std::string>(),
                                   std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
      // The lines of one call share one request id, which is what ties "started" to its outcome.
      for (const auto& r : got) EXPECT_EQ(r.field("request_id"), request_id);
    }
    // Nothing the practitioner typed about the patient reaches the log.
    for (const auto& r : logs.records()) {
      // The search covers records of every target, not just "patient", and takes in field values
      // as well as the message.
      const std::string text = r.message + r.fields_object().dump();
      // Leaving out the first letter lets two searches cover three spellings: "ORGLUB" finds the
      // upper-cased last name ZORGLUB, while "orglub" finds both zorglub and the capitalised
      // Zorglub.
      EXPECT_EQ(text.find("ORGLUB"), std::string::npos) << text;
      EXPECT_EQ(text.find("orglub"), std::string::npos) << text;
      EXPECT_EQ(text.find("secret@example.fr"), std::string::npos) << text;
    }
  }
};

TEST_F(PatientLogs, EveryCommandWritesItsOwnLinesOnly) {
  const std::int64_t id = create({{"first_name", "zorglub"}, {"last_name", "zorglub"}, {"email", "secret@example.fr"}});
  // Created and then deleted, so this id once existed but is answered as not found by the failing
  // cases below.
  const std::int64_t gone = create();
  ASSERT_TRUE(call("delete_patient", {{"id", gone}}).ok);
  json update = valid_input();
  update["id"] = id;
  update["notes"] = "Zorglub confided";
  json bad_update = update;
  bad_update["first_name"] = " ";
  json create_input = valid_input();
  create_input["first_name"] = "zorglub";
  json bad_create = create_input;
  bad_create["last_name"] = "";

  const Level I = Level::Info, D = Level::Debug, E = Level::Error;
  // These lists are compared in order. Create and update start with the request id alone, even
  // though an update input carries its id; commands that take the id as a direct argument log it
  // from the start.
  const std::vector<std::string> rid = {"request_id"};
  const std::vector<std::string> rid_pid = {"request_id", "patient_id"};
  const std::vector<std::string> rid_err = {"request_id", "error"};
  const std::vector<std::string> rid_pid_err = {"request_id", "patient_id", "error"};
  const std::vector<std::string> rid_count = {"request_id", "count"};
  // The cases share one database and run in this order. The delete of id has to stay last, since
  // the get, update, timeline, summary and portal cases before it need that patient.
  const std::vector<LogCase> cases = {
      {"create",
       "create_patient",
       {{"input", create_input}},
       {{"create_patient started", I, rid}, {"create_patient succeeded", I, rid_pid}}},
      {"create_refused",
       "create_patient",
       {{"input", bad_create}},
       {{"create_patient started", I, rid}, {"create_patient failed", E, rid_err}}},
      {"get",
       "get_patient",
       {{"id", id}},
       {{"get_patient started", I, rid_pid}, {"get_patient succeeded", D, rid_pid}}},
      {"get_gone",
       "get_patient",
       {{"id", gone}},
       {{"get_patient started", I, rid_pid}, {"get_patient failed", E, rid_pid_err}}},
      {"update",
       "update_patient",
       {{"input", update}},
       {{"update_patient started", I, rid}, {"update_patient succeeded", I, rid_pid}}},
      {"update_refused",
       "update_patient",
       {{"input", bad_update}},
       {{"update_patient started", I, rid}, {"update_patient failed", E, rid_err}}},
      {"delete_gone",
       "delete_patient",
       {{"id", gone}},
       {{"delete_patient started", I, rid_pid}, {"delete_patient failed", E, rid_pid_err}}},
      {"all",
       "get_all_patients",
       json::object(),
       {{"get_all_patients started", I, rid}, {"get_all_patients succeeded", D, rid_count}}},
      {"recent",
       "get_recent_patients",
       json::object(),
       {{"get_recent_patients started", I, rid}, {"get_recent_patients succeeded", D, rid_count}}},
      {"mutuelle",
       "get_patients_with_remaining_mutuelle",
       json::object(),
       {{"get_patients_with_remaining_mutuelle started", I, rid},
        {"get_patients_with_remaining_mutuelle succeeded", D, rid_count}}},
      {"timeline",
       "get_patient_session_timeline",
       {{"patientId", id}},
       {{"get_patient_session_timeline started", I, rid_pid},
        {"get_patient_session_timeline succeeded", D, {"request_id", "patient_id", "count"}}}},
      {"timeline_gone",
       "get_patient_session_timeline",
       {{"patientId", gone}},
       {{"get_patient_session_timeline started", I, rid_pid}, {"get_patient_session_timeline failed", E, rid_pid_err}}},
      {"summary", "get_patient_billing_summary", {{"patientId", id}}, {}},
      {"summary_unknown", "get_patient_billing_summary", {{"patientId", 9999}}, {}},
      {"portal", "patient_has_portal_space", {{"patientId", id}}, {}},
      {"delete",
       "delete_patient",
       {{"id", id}},
       {{"delete_patient started", I, rid_pid}, {"delete_patient succeeded", I, rid_pid}}},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture lives for one iteration. It is opened at trace level because the successful
    // reads report at debug level.
    tolvarek_test::LogCapture logs("trace");
    call(c.command, c.args);
    check(logs, c);
  }

  // The table compared names only, so one failing read is repeated here to check the values. For
  // an id of 7 the error text would be "Not found: patient not found: 7".
  tolvarek_test::LogCapture logs("trace");
  EXPECT_FALSE(call("get_patient", {{"id", gone}}).ok);
  const auto failed = logs.with_message("get_patient failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("patient_id"), gone);
  EXPECT_EQ(failed[0].field("error"), "Not found: patient not found: " + std::to_string(gone));
}

TEST_F(PatientLogs, ListsLogTheirRowCountAndALockedVaultAsFailure) {
  create();
  create({{"last_name", "other"}});
  {
    // The inner block ends this capture before the vault is locked and the loop opens its own.
    tolvarek_test::LogCapture logs("trace");
    ASSERT_TRUE(call("get_all_patients").ok);
    const auto done = logs.with_message("get_all_patients succeeded");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].field("count"), 2);
  }
  state_->lock();
  // Declaring name as a std::string turns the literals into strings, so that name + " failed"
  // below concatenates.
  for (const std::string name : {"get_all_patients", "get_recent_patients", "get_patients_with_remaining_mutuelle"}) {
    SCOPED_TRACE(name);
    tolvarek_test::LogCapture logs("trace");
    EXPECT_FALSE(call(name).ok);
    const auto failed = logs.with_message(name + " failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Level::Error);
    // The log flattens the error into "kind: message", whereas the caller receives an object with
    // the kind as its key.
    EXPECT_EQ(failed[0].field("error"), "Unauthorized: [require_unlocked_database] unauthorized");
  }
}

// E-mail, phone, sex, birth date and currency refusals log a warning naming the field; the other
// rules answer without a line of their own.
TEST_F(PatientLogs, OnlyTheSharedFieldChecksLogTheirRefusal) {
  // A refused input. An empty logged_field means that the call must still fail, but without a
  // "validation error" line.
  struct Case {
    json patch;
    std::optional<std::string> logged_field;
  };
  const std::vector<Case> cases = {
      {{{"first_name", ""}}, std::nullopt},
      {{{"preferred_first_name", std::string(101, 'a')}}, std::nullopt},
      {{{"mutuelle_sessions", 13}}, std::nullopt},
      {{{"email", "nope"}}, "email"},
      {{{"phone", std::string(21, '1')}}, "phone"},
      {{{"civility", "x"}}, std::nullopt},
      {{{"sex", "f"}}, "sex"},
      {{{"birth_date", "1990-13-01"}}, "birth_date"},
      {{{"address_city", std::string(101, 'c')}}, std::nullopt},
      {{{"notes", std::string(20001, 'n')}}, std::nullopt},
      {{{"expected_currency", "usd"}}, "expected_currency"},
      {{{"default_tariff_id", 4242}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The patch is cut to 60 characters because one of them holds a note of 20001 characters.
    SCOPED_TRACE(c.patch.dump().substr(0, 60));
    json input = valid_input();
    // The patch goes over a valid input, so the patched field is the only reason for the refusal.
    for (auto it = c.patch.begin(); it != c.patch.end(); ++it) input[it.key()] = it.value();
    tolvarek_test::LogCapture logs("trace");
    EXPECT_FALSE(call("create_patient", {{"input", input}}).ok);
    const auto lines = logs.with_message("validation error");
    if (!c.logged_field) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::Warn);
    EXPECT_EQ(lines[0].field("field"), *c.logged_field);
  }
}

// The crash-report service receives one plain message for a failed read of the patient file or
// of its timeline, and nothing for the other commands' failures.
TEST_F(PatientLogs, FailedReadsSendOneCrashReportMessage) {
  tolvarek_test::FakeIngest ingest;
  telemetry::ClientOptions o;
  o.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1/42";
  // Directs the client's traffic to the local fake, whose received requests are read at the end.
  o.ingest_base_url = ingest.base_url();
  auto client = telemetry::CrashReportClient::create(o);
  ASSERT_TRUE(client);
  // The client must be bound before the commands run, since they are not handed one; it is unbound
  // again below so that later tests do not report through it.
  telemetry::bind_client(client);

  const std::int64_t gone = create();
  ASSERT_TRUE(call("delete_patient", {{"id", gone}}).ok);
  // The second delete, the update and the summary all fail on purpose and must add no message to
  // the list checked below.
  EXPECT_FALSE(call("delete_patient", {{"id", gone}}).ok);
  json input = valid_input();
  input["id"] = gone;
  EXPECT_FALSE(call("update_patient", {{"input", input}}).ok);
  EXPECT_FALSE(call("get_patient_billing_summary", {{"patientId", 9999}}).ok);
  // With a client bound, the caller still gets the ordinary NotFound value.
  EXPECT_EQ(call("get_patient", {{"id", gone}}).value,
            json({{"NotFound", "patient not found: " + std::to_string(gone)}}));
  EXPECT_FALSE(call("get_patient_session_timeline", {{"patientId", gone}}).ok);
  // Sending may still be under way when the commands return, so the requests are read only after
  // the flush has succeeded.
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  telemetry::bind_client(nullptr);

  std::vector<std::string> messages;
  for (const auto& req : ingest.requests()) {
    const json event = req.event();
    if (event.contains("message")) messages.push_back(event["message"].value("formatted", ""));
  }
  // Comparing the whole list checks the order and also rules out extra messages from the three
  // other failures.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"patient.get_patient.failed", "patient.get_patient_session_timeline.failed"}));
  for (const auto& req : ingest.requests()) EXPECT_EQ(req.event()["level"], "error");
}

}  // namespace
