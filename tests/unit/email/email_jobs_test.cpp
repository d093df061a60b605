/*
 * Tests the invoice e-mail jobs from planning to the recorded result, together with the registry
 * that tracks them. A job is created in a registry, which claims its sessions, then run; it plans
 * the e-mails, prepares and delivers them in turn, and marks the sessions in the database. Most
 * tests run the job on their own thread with a private registry and recorded pauses, while the
 * command and lock tests use the open vault's registry and a background thread. Results are
 * checked in three places: the job status, the messages the fake server received and the database
 * rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/email_delivery.h"
#include "app/vault_session.h"
#include "email/email_fixture.h"
#include "invoices/fake_office.h"
#include "services/email/email_jobs.h"

namespace tolvarek_test {
namespace {

namespace email = tolvarek_desktop::services::email;

class EmailJobsTest : public EmailFixture {
 protected:
  // The application's links, with the pauses recorded instead of slept.
  email::EmailJobDeps deps() {
    auto d = tolvarek_desktop::email_job_deps(app_, *state_);
    // The real pause length is still drawn and is kept here, so tests can check how many pauses
    // there were and how long they would have been. The closure holds this fixture, so the
    // dependencies must not outlive it.
    d.sleep = [this](std::chrono::seconds s) {
      std::lock_guard lock(pauses_mutex_);
      pauses_.push_back(s);
    };
    return d;
  }
  email::EmailSendJobStatus run_job(const email::EmailJobRequest& request) {
    // Numbered ids let one test run several jobs in the same registry without a clash.
    const std::string id = "job-" + std::to_string(++jobs_);
    // Creation claims the sessions, so it fails here if an earlier job in the test has not
    // released them.
    EXPECT_TRUE(registry_.create(id, request.session_ids));
    email::run_email_send_job(registry_, deps(), id, request);
    return *registry_.find(id);
  }
  std::string s(std::int64_t id) { return std::to_string(id); }
  // The e-mail jobs of the open vault's session.
  std::shared_ptr<tolvarek_desktop::app::SessionEmailJobs> session_jobs() {
    auto jobs = tolvarek_desktop::app::session_email_jobs(*state_);
    EXPECT_TRUE(jobs);
    return jobs;
  }

  // Separate from the registry of the open vault's session, which the commands use; jobs run
  // through run_job do not appear in the command answers.
  email::EmailJobRegistry registry_;
  std::mutex pauses_mutex_;
  std::vector<std::chrono::seconds> pauses_;
  int jobs_ = 0;
};

// The last flag groups the selection by patient. The order a2, b1, a1, a3 gives Ana's e-mail
// first, since her session comes first, holding a2, a1, a3, and then Bob's with b1.
TEST_F(EmailJobsTest, OneEmailPerPatientCarriesItsInvoicesAndRecordsEachSession) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto bob = add_patient("Bob", "Lee", "bob@example.org");
  const auto a1 = invoiced_session(ana, "2026-03-02T10h00");
  const auto b1 = invoiced_session(bob, "2026-03-03T10h00");
  const auto a2 = invoiced_session(ana, "2026-03-04T10h00");
  const auto a3 = invoiced_session(ana, "2026-03-05T10h00");
  const auto before = smtp_.count();
  const auto job = run_job({{a2, b1, a1, a3}, false, false, true});
  EXPECT_EQ(job.status, "completed") << tolvarek_types::to_json(job).dump();
  // Sent and total count e-mails, not sessions: four sessions make two.
  EXPECT_EQ(job.sent, 2u);
  EXPECT_EQ(job.total, 2u);
  ASSERT_EQ(job.deliveries.size(), 2u);
  EXPECT_EQ(job.deliveries[0].session_ids, (std::vector<std::int64_t>{a2, a1, a3}));
  EXPECT_EQ(job.deliveries[0].recipient, "ana@example.org");
  EXPECT_EQ(job.deliveries[1].session_ids, (std::vector<std::int64_t>{b1}));
  // The job-level recipient is that of the latest e-mail, while each delivery keeps its own.
  EXPECT_EQ(job.recipient, "bob@example.org");
  // Two e-mails have a single pause between them, with none before the first or after the last.
  ASSERT_EQ(pauses_.size(), 1u);
  EXPECT_GE(pauses_[0].count(), 4);
  EXPECT_LE(pauses_[0].count(), 15);

  const auto got = smtp_.since(before, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({"ana@example.org"}));
  ASSERT_EQ(got[0]["leaves"].size(), 4u);  // the text and three PDFs, in selection order
  EXPECT_EQ(got[0]["leaves"][1]["filename"], "fact_" + s(a2) + "_20260305.pdf");
  EXPECT_EQ(got[0]["leaves"][3]["filename"], "fact_" + s(a3) + "_20260305.pdf");

  // Each session gets its own event row carrying the size of its e-mail's group, so Ana's three
  // rows match and Bob's, with a size of 1, does not.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event WHERE delivery_group_size = 3 AND "
                   "delivery_status = 'completed' AND error_message IS NULL AND sent_at = created_at"),
            3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE email_status = 'sent'"), 4);
  // Only each e-mail's main session becomes paid.
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id = " + s(a2)), "paid");
  // a1 travelled in the same e-mail as a2 but was not first in it, so it is marked as sent and
  // stays invoiced.
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id = " + s(a1)), "invoiced");
  EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + s(a3)), "ana@example.org");
}

TEST_F(EmailJobsTest, TheFirstFailureEndsTheJobAndNamesItsOwnRecipient) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  // The spaces around the stored address are deliberate: the recipient is expected trimmed in the
  // job status and in the event row.
  const auto zoe = add_patient("Zo\u00e9", "Mas", "  zoe@example.org ");
  const auto a1 = invoiced_session(ana);
  const auto z1 = invoiced_session(zoe);
  const auto a2 = invoiced_session(ana);
  // The row still names the PDF, so planning succeeds and the failure comes when this e-mail's
  // turn arrives, after Ana's first one has gone.
  std::filesystem::remove(home() / ("invoices/2026/03/fact_" + s(z1) + "_20260305.pdf"));
  const auto before = smtp_.count();
  const auto job = run_job({{a1, z1, a2}, false, false, false});
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.sent, 1u);
  // The total keeps the planned three e-mails although the third is never tried, and the delivery
  // list stops at the failed second one.
  EXPECT_EQ(job.total, 3u);
  const std::string error = "Validation error: [invoice_file_path] invoice file does not exist on disk";
  EXPECT_EQ(job.error, error);
  ASSERT_EQ(job.deliveries.size(), 2u);
  EXPECT_EQ(job.deliveries[0].status, "completed");
  EXPECT_EQ(job.deliveries[1].status, "failed");
  EXPECT_EQ(job.deliveries[1].error, error);
  EXPECT_EQ(job.deliveries[1].recipient, "zoe@example.org");  // not Ana's, the previous e-mail's
  // The pause comes before the second e-mail's missing file is found, so one is recorded even
  // though a single message reached the server.
  EXPECT_EQ(pauses_.size(), 1u);
  EXPECT_EQ(smtp_.since(before).size(), 1u);
  EXPECT_EQ(text("SELECT email_status FROM session WHERE id = " + s(z1)), "failed");
  EXPECT_EQ(text("SELECT recipient FROM session_email_delivery_event WHERE session_id = " + s(z1)), "zoe@example.org");
  // The session after the failure is left untouched, with neither an event nor a status, so it
  // does not look like a failed send.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event WHERE session_id = " + s(a2)), 0);
  EXPECT_EQ(scalar("SELECT email_status IS NULL FROM session WHERE id = " + s(a2)), 1);
  // The registry released the sessions when the job ended.
  EXPECT_TRUE(registry_.create("again", {a1, z1, a2}));
}

TEST_F(EmailJobsTest, PlanningFailuresSendNothing) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto a1 = invoiced_session(ana);
  const auto before = smtp_.count();
  // The valid session comes first in the selection, yet it is not sent: the unknown id fails the
  // whole plan before any delivery starts.
  auto job = run_job({{a1, 999999}, true, false, false});
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error, "Not found: Resource not found");
  EXPECT_TRUE(job.deliveries.empty());
  lock();
  // With the vault locked the job still ends with a readable status, because the registry lives in
  // memory and not in the database.
  job = run_job({{a1}, false, false, false});
  EXPECT_EQ(job.error, "Unauthorized: [require_unlocked_database] unauthorized");
  EXPECT_EQ(smtp_.count(), before);
}

// The first flag adds the patient's earlier invoices that were not sent. The added session is
// eight days older but still goes second, since the selection keeps its place at the head.
TEST_F(EmailJobsTest, PriorUnsentInvoicesJoinAfterTheSelection) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto a1 = invoiced_session(ana, "2026-03-10T10h00");
  const auto prior = invoiced_session(ana, "2026-03-02T10h00");
  const auto job = run_job({{a1}, true, false, false});
  EXPECT_EQ(job.status, "completed") << tolvarek_types::to_json(job).dump();
  ASSERT_EQ(job.deliveries.size(), 2u);
  EXPECT_EQ(job.deliveries[0].session_ids, std::vector<std::int64_t>{a1});
  EXPECT_EQ(job.deliveries[1].session_ids, std::vector<std::int64_t>{prior});
}

// The patient's address changed after the first e-mail: the resend goes to the new address and
// the session records it.
TEST_F(EmailJobsTest, AResendGoesToTheNewAddressAndRecordsIt) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "old@example.org");
  const auto a1 = invoiced_session(ana);
  // The first send must complete, otherwise the second run would be a first send and not a resend.
  ASSERT_EQ(run_job({{a1}, false, false, false}).status, "completed");
  EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + s(a1)), "old@example.org");
  exec("UPDATE patient SET email = 'new@example.org' WHERE id = " + s(ana));
  const auto before = smtp_.count();
  const auto resend = run_job({{a1}, false, false, false});
  EXPECT_EQ(resend.status, "completed") << tolvarek_types::to_json(resend).dump();
  const auto got = smtp_.since(before, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({"new@example.org"}));
  EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + s(a1)), "new@example.org");
  // The session row holds the latest address alone, while the event table keeps one row per send
  // and so shows both, ordered by id.
  EXPECT_EQ(text("SELECT group_concat(recipient, ',') FROM (SELECT recipient FROM session_email_delivery_event "
                 "WHERE session_id = " +
                 s(a1) + " ORDER BY id)"),
            "old@example.org,new@example.org");
}

// A pending selected session and a same-month session without invoice are generated ("final"),
// then e-mailed; the month's invoiced-but-unsent one is not added without its option.
TEST_F(EmailJobsTest, MissingInvoicesAreGeneratedThenSent) {
  // A named object, so the fake office stays in place until the test ends and is there when the
  // job makes its invoices.
  const FakeOffice office(dir_.path());
  auto settings = smtp_settings("plain");
  settings.invoice_prefix = "F";
  settings.display_name = "A. Exemple";
  save(settings);
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto tariff = add_tariff(60.0, "C1", std::string("Consultation"));
  const auto selected = add_session(ana, {.date_start = "2026-03-05T14h30", .tariff_id = tariff});
  const auto missing = add_session(ana, {.date_start = "2026-03-12T14h30", .tariff_id = tariff});
  const auto unsent = invoiced_session(ana, "2026-03-20T10h00");
  const auto before = smtp_.count();
  // Only the flag for missing invoices is set. It brings in the 12 March session, which has no
  // invoice, and leaves out the one of 20 March, which has an invoice and would need the first
  // flag.
  const auto job = run_job({{selected}, false, true, false});
  EXPECT_EQ(job.status, "completed") << tolvarek_types::to_json(job).dump();
  ASSERT_EQ(job.deliveries.size(), 2u);
  EXPECT_EQ(job.deliveries[0].session_ids, std::vector<std::int64_t>{selected});
  EXPECT_EQ(job.deliveries[1].session_ids, std::vector<std::int64_t>{missing});
  EXPECT_EQ(smtp_.since(before, 2).size(), 2u);
  // Without grouping each session is the main one of its own e-mail, so both become paid, unlike
  // the secondary sessions of a grouped e-mail.
  for (const auto id : {selected, missing}) {
    EXPECT_EQ(text("SELECT billing_status FROM session WHERE id = " + s(id)), "paid");
    EXPECT_TRUE(text("SELECT invoice_number FROM session WHERE id = " + s(id)));
  }
  EXPECT_EQ(scalar("SELECT email_status IS NULL FROM session WHERE id = " + s(unsent)), 1);
}

// Each e-mail is sent only once the previous one's mark is committed (read here on another
// connection). With no pause, the next e-mail is read and built while that mark commits; after a
// pause, only once the pause is over.
TEST_F(EmailJobsTest, EachSendWaitsForThePreviousMarkAndTheNextIsReadWhenItMayBe) {
  use_listener("plain");
  struct Case {
    const char* name;
    int pause;
    std::vector<std::string> steps;
  };
  // The difference lies in where "prepare 1" falls. With no pause it comes between "send 0" and
  // "sent 0", while the first delivery is still going on; with 7 seconds it comes after "pause 7".
  // In both lists "send 1 after sent" shows that the first session was already marked. A pause of
  // zero is still passed to sleep.
  const std::vector<Case> cases = {
      {"no pause",
       0,
       {"prepare 0", "send 0", "prepare 1", "sent 0", "pause 0", "send 1 after sent", "prepare 2", "sent 1", "pause 0",
        "send 2 after sent", "sent 2"}},
      {"pauses",
       7,
       {"prepare 0", "send 0", "sent 0", "pause 7", "prepare 1", "send 1 after sent", "sent 1", "pause 7", "prepare 2",
        "send 2 after sent", "sent 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> ids;
    // Three patients with an address each, so the job has three e-mails and a step number stands
    // for one session.
    for (int k = 0; k < 3; ++k) {
      const std::string n = std::to_string(k);
      ids.push_back(invoiced_session(add_patient("P" + n, "Roy", "p" + n + "@example.org")));
    }
    const auto index_of = [&](std::int64_t id) {
      return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };
    std::vector<std::string> steps;
    auto d = deps();
    // A fixed pause replaces the random one, since its length decides which of the two orders the
    // job follows.
    d.draw_pause = [&] { return std::chrono::seconds(c.pause); };
    d.sleep = [&](std::chrono::seconds p) { steps.push_back("pause " + std::to_string(p.count())); };
    // The original function is copied into the closure before the assignment replaces it; calling
    // d.prepare from inside would call this wrapper again without end.
    d.prepare = [&, prepare = d.prepare](const email::InvoiceEmailRequest& r) {
      steps.push_back("prepare " + std::to_string(index_of(r.session_id)));
      return prepare(r);
    };
    d.deliver = [&, deliver = d.deliver](const email::PreparedInvoiceEmail& m, const std::function<void()>& meanwhile) {
      const auto k = index_of(m.request.session_id);
      std::string step = "send " + std::to_string(k);
      // The previous session's status is read at the very moment of sending, so the step text
      // itself proves that the mark was visible by then. A null status would show as "-" and fail
      // the comparison.
      if (k > 0) step += " after " + text("SELECT email_status FROM session WHERE id = " + s(ids[k - 1])).value_or("-");
      steps.push_back(step);
      // The callback must be handed on: the next e-mail is prepared from within the delivery when
      // there is no pause, and dropping it would change the recorded order.
      auto r = deliver(m, meanwhile);
      steps.push_back("sent " + std::to_string(k));
      return r;
    };
    const std::string id = std::string("ordered-") + c.name;
    ASSERT_TRUE(registry_.create(id, ids));
    email::run_email_send_job(registry_, d, id, {ids, false, false, false});
    const auto job = *registry_.find(id);
    EXPECT_EQ(job.status, "completed") << tolvarek_types::to_json(job).dump();
    EXPECT_EQ(steps, c.steps);
    // Counting by job id keeps the two cases apart, as both write to the same database.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event WHERE job_id = '" + id + "'"), 3);
  }
}

// A mark that cannot be committed ends the job with that e-mail failed: the server has it, but
// nothing after it is sent, not even the next e-mail already read while the mark was committing.
TEST_F(EmailJobsTest, AMarkThatFailsToCommitEndsTheJobBeforeTheNextSend) {
  use_listener("plain");
  std::vector<std::int64_t> ids;
  for (const char* name : {"Ana", "Bob", "Cyd"}) {
    ids.push_back(invoiced_session(add_patient(name, "Roy", std::string(name) + "@example.org")));
  }
  // The trigger refuses just the change to 'sent' on the second session. Marking that session as
  // failed still goes through, which lets the job record its outcome.
  exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF email_status ON session WHEN NEW.id = " + s(ids[1]) +
       " AND NEW.email_status = 'sent' BEGIN SELECT RAISE(ABORT, 'no room left on the disk'); END");
  int prepared = 0;
  auto d = deps();
  // A pause of zero makes the job read the third e-mail while the second is being marked, the
  // situation this test is about.
  d.draw_pause = [] { return std::chrono::seconds(0); };
  d.prepare = [&, prepare = d.prepare](const email::InvoiceEmailRequest& r) {
    ++prepared;
    return prepare(r);
  };
  const auto before = smtp_.count();
  ASSERT_TRUE(registry_.create("refused-mark", ids));
  email::run_email_send_job(registry_, d, "refused-mark", {ids, false, false, false});
  const auto job = *registry_.find("refused-mark");
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.sent, 1u);
  EXPECT_EQ(job.error, "Database error: no room left on the disk");
  ASSERT_EQ(job.deliveries.size(), 2u);
  EXPECT_EQ(job.deliveries[1].status, "failed");
  // All three were prepared but two were sent: the third had been read ahead and was dropped when
  // the mark failed.
  EXPECT_EQ(prepared, 3);
  EXPECT_EQ(smtp_.since(before).size(), 2u);
  // The refused mark leaves the billing status at invoiced, so the session does not become paid
  // although the server accepted its e-mail.
  EXPECT_EQ(text("SELECT billing_status || ' ' || email_status FROM session WHERE id = " + s(ids[1])),
            "invoiced failed");
  EXPECT_EQ(scalar("SELECT email_status IS NULL FROM session WHERE id = " + s(ids[2])), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event WHERE session_id = " + s(ids[2])), 0);
  exec("DROP TRIGGER refuse_mark");
}

// A single shared session is enough to refuse a job: {3, 2} fails because of 2. Sessions claimed
// later, such as 4, are held in the same way, and finishing the job releases the original and the
// added ones together.
TEST(EmailJobRegistry, SessionsOfARunningJobCannotBeEnqueuedAgain) {
  email::EmailJobRegistry registry;
  ASSERT_TRUE(registry.create("one", {1, 2}));
  auto again = registry.create("two", {3, 2});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "[session_ids] session_already_in_email_job");
  registry.claim("one", {4});
  EXPECT_FALSE(registry.create("three", {4}));
  registry.finish("one", [](email::EmailSendJobStatus& st) { st.status = "completed"; });
  EXPECT_TRUE(registry.create("four", {1, 2, 4}));
  // Changing the status through update is enough for the summary, which counts job "four" as
  // failed.
  registry.update("four", [](email::EmailSendJobStatus& st) { st.status = "failed"; });
  ASSERT_TRUE(registry.create("five", {9}));
  // The refused jobs "two" and "three" left no entry, so the total is three: "one" completed,
  // "four" failed and "five" running.
  EXPECT_EQ(nlohmann::json::parse(tolvarek_types::to_json(registry.summary()).dump()),
            nlohmann::json({{"total", 3}, {"running", 1}, {"completed", 1}, {"failed", 1}}));
  // A new job shows the full shape the page receives: total starts at the number of sessions, and
  // the unset error and recipient are written as null, not left out.
  EXPECT_EQ(nlohmann::json::parse(tolvarek_types::to_json(*registry.find("five")).dump()),
            nlohmann::json({{"job_id", "five"},
                            {"status", "running"},
                            {"sent", 0},
                            {"total", 1},
                            {"error", nullptr},
                            {"recipient", nullptr},
                            {"deliveries", nlohmann::json::array()}}));
  EXPECT_FALSE(registry.find("FIVE"));
}

TEST(EmailPauses, WholeSecondsFromFourToFifteen) {
  std::set<long> seen;
  // With an even draw over twelve values, 2000 tries make it practically impossible to miss one,
  // so both ends and the count of 12 can be checked exactly.
  for (int i = 0; i < 2000; ++i) seen.insert(email::draw_email_pause().count());
  EXPECT_EQ(*seen.begin(), 4);
  EXPECT_EQ(*seen.rbegin(), 15);
  EXPECT_EQ(seen.size(), 12u);
}

TEST_F(EmailJobsTest, OneEmailsRowsAreAllOrNothing) {
  const auto ana = add_patient();
  const auto a1 = add_session(ana, {});
  // The second session does not exist, so its row fails after a valid one. The checks below expect
  // no event and no status for the valid session either, so the two writes must share a
  // transaction.
  auto r = email::persist_session_email_delivery_events(*db_, {a1, 999999}, "job", "completed",
                                                        std::string("ana@example.org"), std::nullopt,
                                                        "2026-03-05T10:00:00+00:00", 2);
  EXPECT_FALSE(r);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event"), 0);
  EXPECT_EQ(scalar("SELECT email_status IS NULL FROM session WHERE id = " + s(a1)), 1);
  // A null recipient keeps the stored one.
  exec("UPDATE session SET email_recipient = 'old@example.org' WHERE id = " + s(a1));
  // The recipient argument is null here, and the update must leave the stored address in place
  // while still setting the sent time.
  ASSERT_TRUE(email::persist_session_email_delivery_events(*db_, {a1}, "job", "completed", std::nullopt, std::nullopt,
                                                           "2026-03-05T10:00:00+00:00", 1));
  EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + s(a1)), "old@example.org");
  EXPECT_EQ(text("SELECT email_sent_at FROM session WHERE id = " + s(a1)), "2026-03-05T10:00:00+00:00");
  // A resend to a new address records that address.
  ASSERT_TRUE(email::persist_session_email_delivery_events(
      *db_, {a1}, "job2", "completed", std::string("new@example.org"), std::nullopt, "2026-03-06T10:00:00+00:00", 1));
  EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + s(a1)), "new@example.org");
  EXPECT_EQ(text("SELECT email_sent_at FROM session WHERE id = " + s(a1)), "2026-03-06T10:00:00+00:00");
}

// The commands: the enqueue's refusal, a real job through the open vault session's registry, and the
// queries that need the open vault.
TEST_F(EmailJobsTest, CommandsEnqueueAndPoll) {
  use_listener("plain");
  // An empty selection is refused by the command itself, before any job exists to poll.
  EXPECT_EQ(run("enqueue_send_invoice_email", {{"sessionIds", nlohmann::json::array()}}).value,
            nlohmann::json({{"ValidationError", "[session_ids] no_session_selected"}}));
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto a1 = invoiced_session(ana);
  auto r = run("enqueue_send_invoice_email", {{"sessionIds", {a1}}, {"sendMode", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string job_id = r.value;
  EXPECT_EQ(job_id.size(), 36u);
  // The command returns at once and the job runs in the background, so the test waits for its end
  // before reading the status. One e-mail involves no pause, which keeps this well under 30
  // seconds.
  ASSERT_TRUE(session_jobs()->registry()->wait_finished(job_id, std::chrono::seconds(30)));
  r = run("get_email_send_job_status", {{"jobId", job_id}});
  EXPECT_EQ(r.value["status"], "completed") << r.value.dump();
  EXPECT_EQ(r.value["recipient"], "ana@example.org");
  const auto jobs = run("get_email_send_jobs").value;
  EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(), [&](const nlohmann::json& j) { return j["job_id"] == job_id; }));
  EXPECT_GE(run("get_email_send_summary").value["completed"].get<int>(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event WHERE job_id = '" + job_id + "'"), 1);

  // Job ids are looked up exactly as given: the same id in upper case is answered as not found.
  std::string upper = job_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("get_email_send_job_status", {{"jobId", upper}}).value,
            nlohmann::json({{"ValidationError", "[job_id] email_job_not_found"}}));
  lock();
  const nlohmann::json locked = {{"Unauthorized", "[require_unlocked_database] unauthorized"}};
  // All three queries are refused once the vault is locked, even for a job that has finished and
  // whose id is known.
  EXPECT_EQ(run("get_email_send_jobs").value, locked);
  EXPECT_EQ(run("get_email_send_summary").value, locked);
  EXPECT_EQ(run("get_email_send_job_status", {{"jobId", job_id}}).value, locked);
}

}  // namespace
}  // namespace tolvarek_test

namespace tolvarek_test {
namespace {

// A lock during a job: the job wakes from its pause, stops before its next e-mail and says so;
// the lock then closes the vault, and nothing is sent or written after it.
TEST_F(EmailJobsTest, ALockStopsARunningJobBetweenTwoEmails) {
  use_listener("plain");
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto bob = add_patient("Bob", "Lee", "bob@example.org");
  const auto a1 = invoiced_session(ana, "2026-03-02T10h00");
  const auto b1 = invoiced_session(bob, "2026-03-03T10h00");
  const auto before = smtp_.count();
  auto r = run("enqueue_send_invoice_email", {{"sessionIds", {a1, b1}}, {"sendMode", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string job_id = r.value;
  // The shared pointer is taken before the lock so that the old session's jobs can still be
  // inspected after the vault has closed.
  const auto jobs = session_jobs();
  // The first e-mail is out; the job now pauses 4 to 15 s before the second.
  bool first_sent = false;
  // Polls for up to 30 seconds, 600 times 50 ms, until the first e-mail is counted; the lock must
  // come after it and before the second for the test to mean anything.
  for (int i = 0; i < 600 && !first_sent; ++i) {
    const auto status = jobs->registry()->find(job_id);
    first_sent = status && status->sent == 1;
    if (!first_sent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(first_sent);
  // Called while the job is in its real pause, so it has to wake the job and wait for it, not let
  // the pause run out.
  EXPECT_EQ(tolvarek_desktop::app::lock_database(*state_), std::nullopt);
  // The lock awaited the job through the session: its thread has ended with it.
  EXPECT_EQ(jobs->running(), 0u);
  const auto job = *jobs->registry()->find(job_id);
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error, std::string(email::kEmailJobInterruptedText));
  // The interrupted job keeps its count of one e-mail, and the server's count confirms that the
  // second was never sent.
  EXPECT_EQ(job.sent, 1u);
  EXPECT_EQ(smtp_.count(), before + 1);
  unlock();
  // The database can be read again only after the unlock. One sent session and one event show that
  // stopping the job wrote nothing for the second.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE email_status = 'sent'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event WHERE job_id = '" + job_id + "'"), 1);
  // The next opening's session has a registry of its own, which still tells the page how the job
  // ended: the queue panel, hidden while the vault was locked, announces it from this answer.
  EXPECT_NE(session_jobs(), jobs);
  // The commands now answer from the new session's registry, so finding the old job there shows
  // that its final state was carried over.
  const auto polled = run("get_email_send_job_status", {{"jobId", job_id}});
  EXPECT_EQ(polled.value["status"], "failed") << polled.value.dump();
  EXPECT_EQ(polled.value["error"], email::kEmailJobInterruptedText);
  const auto listed = run("get_email_send_jobs").value;
  EXPECT_TRUE(
      std::any_of(listed.begin(), listed.end(), [&](const nlohmann::json& j) { return j["job_id"] == job_id; }));
  EXPECT_EQ(run("get_email_send_summary").value["running"], 0);
  // Its sessions are no longer claimed: they can be sent again.
  auto again = run("enqueue_send_invoice_email", {{"sessionIds", {b1}}, {"sendMode", nullptr}});
  ASSERT_TRUE(again.ok) << again.value.dump();
  // Waits on the registry of the newly opened session, since the one kept in jobs belongs to the
  // closed vault.
  ASSERT_TRUE(session_jobs()->registry()->wait_finished(again.value, std::chrono::seconds(30)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE email_status = 'sent'"), 2);
}

// 205 finished jobs are cut to 200, which drops done-0 to done-4. With the running job before them
// and the new one after, 202 remain in order of creation.
TEST(EmailJobRegistryPrune, KeepsTheLastTwoHundredFinishedJobsAndEveryRunningOne) {
  email::EmailJobRegistry registry;
  ASSERT_TRUE(registry.create("running", {1}));
  for (int i = 0; i < 205; ++i) {
    const std::string id = "done-" + std::to_string(i);
    // An empty session list means these jobs claim nothing, so none of them can be refused because
    // of another.
    ASSERT_TRUE(registry.create(id, {}));
    registry.finish(id, [](email::EmailSendJobStatus& s) { s.status = "completed"; });
  }
  ASSERT_TRUE(registry.create("last", {2}));
  const auto all = registry.all();
  ASSERT_EQ(all.size(), 202u);
  EXPECT_EQ(all.front().job_id, "running");
  EXPECT_EQ(all[1].job_id, "done-5");
  EXPECT_EQ(all.back().job_id, "last");
  EXPECT_FALSE(registry.find("done-4"));
}

// A finished job is kept a day after it ended and goes with the next creation, or with the
// adoption by the next opening's registry; a running one is never aged.
TEST(EmailJobRegistryPrune, AFinishedJobIsKeptADayAfterItEnded) {
  using namespace std::chrono_literals;
  // Far from any real uptime, so that a job stamped by the machine's clock instead shows.
  constexpr auto kFarFromBoot = std::chrono::hours(1000000);
  // The clock closure holds the same shared value as the test, so moving it forward is seen at
  // once by every registry built with that clock.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  const email::EmailJobRegistry::SteadyNow clock = [now] { return *now; };
  const auto finished = [](email::EmailJobRegistry& registry, const std::string& id) {
    ASSERT_TRUE(registry.create(id, {}));
    registry.finish(id, [](email::EmailSendJobStatus& s) { s.status = "completed"; });
  };
  struct Case {
    const char* name;
    std::chrono::seconds since_end;
    bool kept;
  };
  // The cases sit one second on either side of 24 hours, plus one far beyond it.
  for (const Case& c : {Case{"a second short of a day", 24h - 1s, true}, Case{"a day and a second", 24h + 1s, false},
                        Case{"two days", 48h, false}}) {
    SCOPED_TRACE(c.name);
    // Started well before it ended: the age runs from the end.
    *now = std::chrono::steady_clock::time_point(kFarFromBoot);
    email::EmailJobRegistry registry(clock);
    ASSERT_TRUE(registry.create("running", {1}));
    // This job runs for 30 hours before it ends. If its age ran from the start, the first case
    // would already be over 53 hours old and would be dropped instead of kept.
    ASSERT_TRUE(registry.create("ended", {2}));
    *now += 30h;
    registry.finish("ended", [](email::EmailSendJobStatus& s) { s.status = "completed"; });
    *now += c.since_end;
    // Creating a job is what triggers the ageing; the clock moving forward removes nothing by
    // itself.
    ASSERT_TRUE(registry.create("next", {3}));
    EXPECT_EQ(registry.find("ended").has_value(), c.kept);
    // The running job is older than the finished one in every case and must still be there.
    EXPECT_TRUE(registry.find("running"));

    *now = std::chrono::steady_clock::time_point(kFarFromBoot);
    // Second half: the clock is set back and the same ages are tried on the other path, where a
    // new registry takes over the finished jobs of an earlier one.
    email::EmailJobRegistry earlier(clock);
    finished(earlier, "ended");
    *now += c.since_end;
    email::EmailJobRegistry reopened(clock);
    // Both registries share one clock, so the end time stamped by the first can be compared with
    // the present time of the second, and a job past its day is not taken over.
    reopened.adopt_finished(earlier);
    EXPECT_EQ(reopened.find("ended").has_value(), c.kept);
  }
}

}  // namespace
}  // namespace tolvarek_test
