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

// An invoice issued on the drawn road and sent by the e-mail job: what went out is frozen, on
// either road, under the number it went out with.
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

TEST_F(InvoiceReissueTest, ASentInvoiceIsFrozenOnBothRoads) {
  const std::string issued = issue_drawn();
  // The vault's first invoice of the year.
  ASSERT_EQ(issued.size(), std::string("F-2026-0001").size()) << issued;
  EXPECT_EQ(issued.substr(0, 2) + issued.substr(6), "F--0001") << issued;
  EXPECT_EQ(number(), issued);
  const std::string counter = sequences();
  const auto file = text("SELECT invoice_file_path" + where());
  // Issued again before it is sent: the same number, nothing consumed.
  EXPECT_EQ(issue_drawn(), issued);
  EXPECT_EQ(sequences(), counter);
  send_by_job();
  const auto path = std::filesystem::path(home()) / *file;
  const std::string received = read_file(path);

  // Sent by the job, the invoice no longer changes: the drawn road's render data, its save and the
  // template road all refuse it, and the file keeps what the patient received.
  const json refusal = {
      {"ValidationError",
       "La facture " + issued + " a déjà été transmise au patient : elle ne peut plus être régénérée."}};
  for (const char* mode : {"preview", "final"}) {
    EXPECT_EQ(call("prepare_invoice_data", {{"sessionIds", {session_}}, {"mode", mode}}).value, refusal) << mode;
  }
  const std::string pdf = "%PDF-1.4 other\n";
  EXPECT_EQ(
      call("save_invoice_pdf", {{"sessionId", session_},
                                {"pdfBytes", tolvarek_desktop::crypto::base64_encode(std::span(
                                                 reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size()))},
                                {"invoiceNumber", issued},
                                {"outputDir", path.parent_path().string()},
                                {"baseFilename", path.stem().string()},
                                {"mode", "final"}})
          .value,
      refusal);
  FakeOffice office(dir_.path());
  EXPECT_EQ(call("generate_invoices", {{"sessionIds", {session_}}, {"mode", "final"}}).value, refusal);
  EXPECT_EQ(read_file(path), received);
  EXPECT_EQ(number(), issued);
  EXPECT_EQ(text("SELECT invoice_file_path" + where()), file);
  EXPECT_EQ(text("SELECT billing_status || '|' || email_status" + where()), "paid|sent");
  EXPECT_EQ(sequences(), counter);

  // The next new invoice takes the next number.
  const auto other =
      add_session(scalar("SELECT patient_id" + where()), {.tariff_id = scalar("SELECT tariff_id" + where())});
  const auto next = call("prepare_invoice_data", {{"sessionIds", {other}}, {"mode", "preview"}});
  ASSERT_TRUE(next.ok) << next.value.dump();
  EXPECT_EQ(next.value[0]["invoice_number"], issued.substr(0, 7) + "0002");
}

}  // namespace
}  // namespace tolvarek_test
