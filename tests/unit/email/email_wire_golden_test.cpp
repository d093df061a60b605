/*
 * Pins the replies of the e-mail commands as exact strings, where a comparison of parsed JSON
 * would miss a change in field order. Each test sets up data with known or read-back values, runs
 * a command through the dispatcher and compares the compact text. Values that change from run to
 * run, such as send times, job ids and job counts, are spliced into the expected string; the rest
 * is literal.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/vault_session.h"
#include "email/email_fixture.h"
#include "services/email/email_jobs.h"
#include "types/json_writer.h"

// The exact reply texts of the e-mail commands, field order included: what the page parses.
namespace tolvarek_test {
namespace {

namespace email = tolvarek_desktop::services::email;

class EmailWireGolden : public EmailFixture {
 protected:
  // The reply as the bridge sends it.
  std::string wire(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    // The check is an EXPECT because a function returning a value cannot use ASSERT. After a
    // failure the error reply is still returned, and the caller's comparison then fails with that
    // text visible.
    auto r = dispatcher_email_.run(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return tolvarek_types::json::compact_text(r.value);
  }
};

TEST_F(EmailWireGolden, PlanAndPreview) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto bob = add_patient("Bob", "Lee", "");
  // Session 1 is invoiced below and session 2, in the same month, gets a NULL billing status, so
  // selecting 1 makes 2 a prior without invoice. Session 3 is Bob's.
  const auto a = add_session(ana, {"2026-03-02T10h00"});
  const auto missing = add_session(ana, {"2026-03-20T10h00"});
  const auto b = add_session(bob, {"2026-03-03T10h00"});
  exec("UPDATE session SET billing_status = 'invoiced' WHERE id = " + std::to_string(a));
  exec("UPDATE session SET billing_status = NULL WHERE id = " + std::to_string(missing));
  const std::string ids = std::to_string(a) + "," + std::to_string(missing) + "," + std::to_string(b);
  // The expected texts contain these ids as literals. Stopping here makes a change in the
  // fixture's numbering show up as such, before the long comparisons fail.
  ASSERT_EQ(ids, "1,2,3");

  EXPECT_EQ(
      wire("analyze_email_send_plan", {{"sessionIds", {a, b}}}),
      R"({"patients":[{"patient_id":1,"patient_name":"Ana Roy","has_email":true,"selected_session_ids":[1],)"
      R"("prior_missing_invoice_ids":[2],"prior_unsent_invoice_ids":[]},{"patient_id":2,"patient_name":"Bob Lee",)"
      R"("has_email":false,"selected_session_ids":[3],"prior_missing_invoice_ids":[],)"
      R"("prior_unsent_invoice_ids":[]}],"selected_total":2,"prior_missing_invoice_total":1,)"
      R"("prior_unsent_invoice_total":0})");
  EXPECT_EQ(wire("analyze_email_send_plan", {{"sessionIds", nlohmann::json::array()}}),
            R"({"patients":[],"selected_total":0,"prior_missing_invoice_total":0,"prior_unsent_invoice_total":0})");
  // One selected session gives two invoices in one e-mail: the missing one is counted and its id
  // listed after the selected one.
  EXPECT_EQ(wire("preview_email_send_for_patient", {{"sessionIds", {a}},
                                                    {"patientId", ana},
                                                    {"includePriorUnsent", true},
                                                    {"autoGenerateMissing", true},
                                                    {"sendMode", "single_email_per_patient"}}),
            R"({"patient_id":1,"patient_name":"Ana Roy","recipient":"ana@example.org","invoice_count":2,)"
            R"("email_count":1,"subject":"Factures Tolvarek — Roy","body":"Bonjour Ana Roy,\n\n)"
            R"(Veuillez trouver en pièces jointes vos factures.\n\nCordialement,","body_is_html":false,)"
            R"("session_ids":[1,2]})");
}

TEST_F(EmailWireGolden, SendAndSmtpTest) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto a = invoiced_session(ana);
  auto r = dispatcher_email_.run("send_invoice_email", {{"sessionId", a}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The send time is taken from the reply and put back into the expected text, so its place and
  // name are checked but not its value.
  const std::string sent_at = r.value.at("sent_at").get<std::string>();
  // message_id is written as null and warnings as an empty array; neither field is left out when
  // it has nothing to say.
  EXPECT_EQ(tolvarek_types::json::compact_text(r.value),
            R"({"status":"sent","warnings":[],"message_id":null,"sent_at":")" + sent_at +
                R"(","recipient":"ana@example.org"})");
  EXPECT_EQ(wire("test_smtp_connection"), R"({"status":"ok","detail":"smtp connection tested via direct transport"})");
}

// A job put in the open vault's registry by hand, so that every field has a known value.
TEST_F(EmailWireGolden, JobStatusListAndSummary) {
  auto& jobs = *tolvarek_desktop::app::session_email_jobs(*state_)->registry();
  // A random suffix keeps the id apart from that of another job in the same registry.
  const std::string id = "golden-job-" + tolvarek_desktop::crypto::random_uuid_v4();
  // The total of 2 in the reply comes from the two session ids given here; the callback below does
  // not set it.
  ASSERT_TRUE(jobs.create(id, {910001, 910002}));
  // The job's own error and recipient are set apart from those of its deliveries: the reply
  // carries both levels.
  jobs.finish(id, [](email::EmailSendJobStatus& s) {
    s.status = "failed";
    s.sent = 1;
    s.error = "smtp refused";
    s.recipient = "bob@example.org";
    // The fields go by position: session ids, status, recipient, error, time. An empty optional
    // must appear as null in the reply.
    s.deliveries.push_back(
        {{910001}, "completed", std::string("ana@example.org"), std::nullopt, "2026-03-05T10:00:00Z"});
    s.deliveries.push_back({{910002}, "failed", std::nullopt, std::string("smtp refused"), "2026-03-05T10:01:00Z"});
  });
  const std::string expected =
      R"({"job_id":")" + id +
      R"(","status":"failed","sent":1,"total":2,"error":"smtp refused","recipient":"bob@example.org",)"
      R"("deliveries":[{"session_ids":[910001],"status":"completed","recipient":"ana@example.org","error":null,)"
      R"("sent_at":"2026-03-05T10:00:00Z"},{"session_ids":[910002],"status":"failed","recipient":null,)"
      R"("error":"smtp refused","sent_at":"2026-03-05T10:01:00Z"}]})";
  EXPECT_EQ(wire("get_email_send_job_status", {{"jobId", id}}), expected);

  // The list is searched for the job's text instead of compared whole, so further jobs in the
  // registry do not break the test. The job must read the same here as in the single status reply.
  const std::string list = wire("get_email_send_jobs");
  EXPECT_TRUE(list.starts_with("[") && list.ends_with("]")) << list;
  EXPECT_NE(list.find(expected), std::string::npos) << list;

  // The counts are read from the registry just before the command, so the comparison pins field
  // names and order whatever the numbers are; the last check makes sure the failed job above was
  // counted.
  const auto s = jobs.summary();
  EXPECT_EQ(wire("get_email_send_summary"),
            R"({"total":)" + std::to_string(s.total) + R"(,"running":)" + std::to_string(s.running) +
                R"(,"completed":)" + std::to_string(s.completed) + R"(,"failed":)" + std::to_string(s.failed) + "}");
  EXPECT_GE(s.failed, 1u);
}

}  // namespace
}  // namespace tolvarek_test
