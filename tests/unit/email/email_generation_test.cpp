/*
 * Runs one e-mail job over an owed, a paid and a not yet invoiced session and checks which invoice
 * numbers exist afterwards. The job runs on the test's own thread, through the application's real
 * dependencies with the pause removed. Invoices prepared by the fixture and those made by the job
 * carry different prefixes, which is how the test tells them apart.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/email_delivery.h"
#include "email/email_fixture.h"
#include "invoices/fake_office.h"
#include "services/email/email_jobs.h"

// A send that makes the missing invoices first makes only those: a session already invoiced,
// whether still owed or paid, keeps its invoice and goes out with it.
namespace tolvarek_test {
namespace {

namespace email = tolvarek_desktop::services::email;

class EmailGeneration : public EmailFixture {
 protected:
  email::EmailSendJobStatus run_job(const email::EmailJobRequest& request) {
    auto deps = tolvarek_desktop::email_job_deps(app_, *state_);
    // Three e-mails mean pauses between them; an empty sleep keeps the rest of the job real
    // without the waiting.
    deps.sleep = [](std::chrono::seconds) {};
    // The job must be registered before it runs, and the fixed id is enough because the test runs
    // one job per registry.
    EXPECT_TRUE(registry_.create("job", request.session_ids));
    email::run_email_send_job(registry_, deps, "job", request);
    return *registry_.find("job");
  }
  std::string number(std::int64_t id) {
    return text("SELECT invoice_number FROM session WHERE id = " + std::to_string(id)).value_or("<none>");
  }
  email::EmailJobRegistry registry_;
};

TEST_F(EmailGeneration, InvoicedAndPaidSessionsKeepTheirInvoices) {
  const FakeOffice office(dir_.path());
  auto settings = smtp_settings("plain");
  // Generated numbers start with "F-" while the fixture's start with "FA-", so the LIKE 'F-%'
  // count below sees the generated ones alone.
  settings.invoice_prefix = "F";
  save(settings);
  const auto ana = add_patient("Ana", "Roy", "ana@example.org");
  const auto tariff = add_tariff(60.0, "C1", std::string("Consultation"));
  const auto owed = invoiced_session(ana, "2026-03-02T10h00");
  const auto paid = invoiced_session(ana, "2026-03-03T10h00");
  exec("UPDATE session SET billing_status = 'paid' WHERE id = " + std::to_string(paid));
  const auto missing = add_session(ana, {.date_start = "2026-03-04T10h00", .tariff_id = tariff});
  // The second flag asks for missing invoices to be made; with grouping off, the three sessions go
  // out as three e-mails.
  const auto job = run_job({{owed, paid, missing}, false, true, false});
  EXPECT_EQ(job.status, "completed") << tolvarek_types::to_json(job).dump();
  EXPECT_EQ(job.sent, 3u);
  EXPECT_EQ(number(owed), "FA-" + std::to_string(owed));
  EXPECT_EQ(number(paid), "FA-" + std::to_string(paid));
  EXPECT_NE(number(missing), "<none>");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE invoice_number LIKE 'F-%'"), 1) << "one invoice made";
}

}  // namespace
}  // namespace tolvarek_test
