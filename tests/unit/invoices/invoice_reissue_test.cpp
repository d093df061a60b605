#include <gtest/gtest.h>

#include <string>

#include "app/vault_session.h"
#include "crypto/encoding.h"
#include "email/email_fixture.h"
#include "invoices/fake_office.h"
#include "services/email/email_jobs.h"

namespace tolvarek_test {
namespace {

using nlohmann::json;

// An invoice issued on the drawn road and sent by the e-mail job, then issued again: the number
// it went out with is the number every later document prints and the session keeps.
class InvoiceReissueTest : public EmailFixture {
 protected:
  void SetUp() override {
    EmailFixture::SetUp();
    auto s = smtp_settings("plain");
    s.invoice_prefix = "F";
    s.open_invoice_after_generate = false;
    save(s);
    const auto patient = add_patient("Ana", "Roy", "ana@example.org");
    session_ = add_session(patient, {.tariff_id = add_tariff(60.0, "C1")});
  }

  std::string where() const { return " FROM session WHERE id = " + std::to_string(session_); }
  std::string number() { return text("SELECT invoice_number" + where()).value_or("(none)"); }
  std::string sequences() {
    return text("SELECT value FROM app_settings WHERE key = 'invoice_sequences'").value_or("");
  }

  // The drawn road as the page runs it: render data of both modes, then the saved PDF.
  std::string issue_drawn() {
    const auto preview = call("prepare_invoice_data", {{"sessionIds", {session_}}, {"mode", "preview"}});
    EXPECT_TRUE(preview.ok) << preview.value.dump();
    const auto items = call("prepare_invoice_data", {{"sessionIds", {session_}}, {"mode", "final"}});
    EXPECT_TRUE(items.ok) << items.value.dump();
    const auto& item = items.value[0];
    EXPECT_EQ(preview.value[0]["invoice_number"], item["invoice_number"]);
    const std::string pdf = "%PDF-1.4 drawn\n";
    const auto saved =
        call("save_invoice_pdf", {{"sessionId", session_},
                                  {"pdfBytes", tolvarek_desktop::crypto::base64_encode(std::span(
                                                   reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size()))},
                                  {"invoiceNumber", item["invoice_number"]},
                                  {"outputDir", item["output_dir"]},
                                  {"baseFilename", item["base_filename"]},
                                  {"mode", "final"}});
    EXPECT_TRUE(saved.ok) << saved.value.dump();
    return item["invoice_number"];
  }

  void send_by_job() {
    const auto before = smtp_.count();
    const auto queued = run("enqueue_send_invoice_email", {{"sessionIds", {session_}}, {"sendMode", "per_invoice"}});
    ASSERT_TRUE(queued.ok) << queued.value.dump();
    const auto jobs = tolvarek_desktop::app::session_email_jobs(*state_);
    ASSERT_TRUE(jobs);
    ASSERT_TRUE(jobs->registry()->wait_finished(queued.value.get<std::string>(), std::chrono::seconds(30)));
    ASSERT_EQ(smtp_.since(before).size(), 1u);
    ASSERT_EQ(text("SELECT billing_status || '|' || email_status" + where()), "paid|sent");
  }

  std::int64_t session_ = 0;
};

TEST_F(InvoiceReissueTest, ASentInvoiceIssuedAgainKeepsItsNumberOnBothRoads) {
  const std::string issued = issue_drawn();
  // The vault's first invoice of the year.
  ASSERT_EQ(issued.size(), std::string("F-2026-0001").size()) << issued;
  EXPECT_EQ(issued.substr(0, 2) + issued.substr(6), "F--0001") << issued;
  EXPECT_EQ(number(), issued);
  const std::string counter = sequences();
  const auto file = text("SELECT invoice_file_path" + where());
  send_by_job();

  // Drawn road: both render modes print the sent number, and saving records it again.
  EXPECT_EQ(issue_drawn(), issued);
  EXPECT_EQ(number(), issued);
  EXPECT_EQ(sequences(), counter);
  EXPECT_EQ(text("SELECT invoice_file_path" + where()), file);
  // Issued again, the invoice is "invoiced" as any issue leaves it; its e-mail stays sent.
  EXPECT_EQ(text("SELECT billing_status || '|' || email_status" + where()), "invoiced|sent");

  // Template road, after a second send.
  send_by_job();
  FakeOffice office(dir_.path());
  const auto run_again = call("generate_invoices", {{"sessionIds", {session_}}, {"mode", "final"}});
  ASSERT_TRUE(run_again.ok) << run_again.value.dump();
  EXPECT_EQ(run_again.value["invoice_numbers"], json::array({issued}));
  EXPECT_EQ(number(), issued);
  EXPECT_EQ(sequences(), counter);

  // The next new invoice takes the next number: nothing was consumed by the issues again.
  const auto other =
      add_session(scalar("SELECT patient_id" + where()), {.tariff_id = scalar("SELECT tariff_id" + where())});
  const auto next = call("prepare_invoice_data", {{"sessionIds", {other}}, {"mode", "preview"}});
  ASSERT_TRUE(next.ok) << next.value.dump();
  EXPECT_EQ(next.value[0]["invoice_number"], issued.substr(0, 7) + "0002");
}

}  // namespace
}  // namespace tolvarek_test
