/*
 * Checks the two commands that prepare a send: analyze_email_send_plan groups a selection by
 * patient and finds other sessions of the month still to be invoiced or sent, and
 * preview_email_send_for_patient renders the text before it goes out. Each test fills the vault
 * through the fixture, patches session rows with SQL, runs a command and compares its JSON reply.
 * Steps build on one another: ids from the setup reappear in the expected replies, and the lock
 * near the end of the first test holds for the calls after it.
 */
#include <gtest/gtest.h>

#include "email/email_fixture.h"

namespace tolvarek_test {
namespace {

class EmailPlanTest : public EmailFixture {
 protected:
  // Inserts the session first, then forces its three state columns with one UPDATE. A null billing
  // or email_status is stored as SQL NULL, so both the NULL and the 'pending' form of a state can
  // be set up. status must not be null, since it is appended straight to a std::string, and the
  // values are spliced in unescaped, so pass plain words without quotes.
  std::int64_t session(std::int64_t patient, const std::string& date, const char* status, const char* billing,
                       const char* email_status) {
    const auto id = add_session(patient, {date});
    auto sql = std::string("UPDATE session SET status = '") + status +
               "', billing_status = " + (billing ? std::string("'") + billing + "'" : "NULL") +
               ", email_status = " + (email_status ? std::string("'") + email_status + "'" : "NULL") +
               " WHERE id = " + std::to_string(id);
    exec(sql);
    return id;
  }
};

// March is the first selected month, so March alone is searched for priors although an April
// session is selected too. A prior must be completed: with billing NULL or 'pending' it counts as
// missing an invoice, with 'invoiced' and not yet 'sent' as unsent.
TEST_F(EmailPlanTest, PriorsOfTheFirstSelectedMonth) {
  const auto p = add_patient("  Ana ", "Roy", "ana@example.org");
  const auto other = add_patient("Bob", "Lee", " \u00a0");  // no address: shown as such before any send
  const auto march = session(p, "2026-03-02T10h00", "completed", "invoiced", nullptr);
  const auto april = session(p, "2026-04-02T10h00", "completed", "invoiced", nullptr);
  // Created before the session of 10 March but dated after it; the expected list puts the 10th
  // first, so priors follow the date and not the order of insertion.
  const auto unsent = session(p, "2026-03-20T10h00", "completed", "invoiced", "pending");
  const auto unsent_null = session(p, "2026-03-10T10h00", "completed", "invoiced", nullptr);
  session(p, "2026-03-11T10h00", "completed", "invoiced", "sent");
  const auto missing_null = session(p, "2026-03-12T10h00", "completed", nullptr, nullptr);
  const auto missing = session(p, "2026-03-13T10h00", "completed", "pending", nullptr);
  // Paid, no-show and cancelled sessions fall in the right month and still belong to neither prior
  // list.
  session(p, "2026-03-14T10h00", "completed", "paid", nullptr);
  session(p, "2026-03-15T10h00", "no_show", "pending", nullptr);
  session(p, "2026-03-16T10h00", "cancelled", nullptr, nullptr);
  session(p, "2026-04-10T10h00", "completed", "pending", nullptr);  // April: never examined
  const auto bob = session(other, "2026-03-02T10h00", "to_do", "pending", nullptr);

  // march is passed twice on purpose: the repeat is kept in selected_session_ids and counted,
  // which gives a selected_total of 4 for three distinct sessions.
  auto r = run("analyze_email_send_plan", {{"sessionIds", {march, april, bob, march}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The name is trimmed at its outer ends only: "  Ana " joined to "Roy" keeps two spaces in the
  // middle. Selected sessions are left out of the prior lists, so march, itself invoiced and
  // unsent, is not repeated there.
  const nlohmann::json expected = {{"patients",
                                    {{{"patient_id", p},
                                      {"patient_name", "Ana  Roy"},
                                      {"has_email", true},
                                      {"selected_session_ids", {march, april, march}},
                                      {"prior_missing_invoice_ids", {missing_null, missing}},
                                      {"prior_unsent_invoice_ids", {unsent_null, unsent}}},
                                     {{"patient_id", other},
                                      {"patient_name", "Bob Lee"},
                                      {"has_email", false},
                                      {"selected_session_ids", {bob}},
                                      {"prior_missing_invoice_ids", nlohmann::json::array()},
                                      {"prior_unsent_invoice_ids", nlohmann::json::array()}}}},
                                   {"selected_total", 4},
                                   {"prior_missing_invoice_total", 2},
                                   {"prior_unsent_invoice_total", 2}};
  EXPECT_EQ(r.value, expected);

  // One unknown id fails the whole plan.
  EXPECT_EQ(run("analyze_email_send_plan", {{"sessionIds", {march, 999999}}}).value,
            nlohmann::json({{"NotFound", "Resource not found"}}));
  // An empty selection needs no vault.
  lock();
  EXPECT_EQ(run("analyze_email_send_plan", {{"sessionIds", nlohmann::json::array()}}).value,
            nlohmann::json({{"patients", nlohmann::json::array()},
                            {"selected_total", 0},
                            {"prior_missing_invoice_total", 0},
                            {"prior_unsent_invoice_total", 0}}));
  // With a real id the locked vault is reached and the call is refused, unlike the empty selection
  // above.
  EXPECT_EQ(run("analyze_email_send_plan", {{"sessionIds", {march}}}).value,
            nlohmann::json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  // Still locked, yet the reply is the validation error: the empty selection is caught before the
  // vault is asked for.
  EXPECT_EQ(run("preview_email_send_for_patient", {{"sessionIds", nlohmann::json::array()},
                                                   {"patientId", p},
                                                   {"includePriorUnsent", true},
                                                   {"autoGenerateMissing", true}})
                .value,
            nlohmann::json({{"ValidationError", "[session_ids] no_session_selected_for_patient"}}));
}

TEST_F(EmailPlanTest, PreviewShowsWhatASendCarries) {
  auto s = smtp_settings("plain");
  // Only the subject for several invoices has a template; the three empty ones make the built-in
  // French texts appear, so both sources are seen in one test.
  s.email_subject_template_single = "";
  s.email_body_template_single = "";
  s.email_subject_template_multiple = "{{invoice_count}} factures de {{mois}}";
  s.email_body_template_multiple = "";
  save(s);
  const auto tariff = add_tariff(60.0, "C1", std::string("  Consultation  "));
  const auto p = add_patient(" Ana ", " Roy ", "ana@example.org");
  // Goes through add_session directly because the session helper takes no tariff; the tariff's
  // label, padded with spaces, comes back trimmed as "Consultation" in the single-invoice body.
  const auto a = add_session(p, {"2026-03-02T10h00", tariff});
  exec("UPDATE session SET billing_status = 'invoiced' WHERE id = " + std::to_string(a));
  const auto unsent = session(p, "2026-03-20T10h00", "completed", "invoiced", nullptr);
  const auto missing = session(p, "2026-03-21T10h00", "completed", nullptr, nullptr);

  nlohmann::json args = {{"sessionIds", {a}},
                         {"patientId", p},
                         {"includePriorUnsent", true},
                         {"autoGenerateMissing", true},
                         {"sendMode", "single_email_per_patient"}};
  // One session is selected and the two flags bring in the unsent and the missing one: three
  // invoices in one e-mail, listed with the selected id first. Here each part of the name is
  // trimmed, hence "Ana Roy" with one space.
  auto r = run("preview_email_send_for_patient", args);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["patient_name"], "Ana Roy");
  EXPECT_EQ(r.value["recipient"], "ana@example.org");
  EXPECT_EQ(r.value["invoice_count"], 3);
  EXPECT_EQ(r.value["email_count"], 1);
  EXPECT_EQ(r.value["session_ids"], nlohmann::json({a, unsent, missing}));
  EXPECT_EQ(r.value["subject"], "3 factures de mars");
  EXPECT_EQ(r.value["body_is_html"], false);
  EXPECT_EQ(r.value["body"],
            "Bonjour Ana Roy,\n\nVeuillez trouver en pi\u00e8ces jointes vos 3 factures.\n\nCordialement,");

  // The mode is matched with its case, so the upper-case spelling is not taken as the
  // single-e-mail mode. The same three invoices then make three e-mails, and the preview shows the
  // first one with the single-invoice texts.
  args["sendMode"] = "SINGLE_EMAIL_PER_PATIENT";
  r = run("preview_email_send_for_patient", args);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["email_count"], 3);
  EXPECT_EQ(r.value["subject"], "Facture Tolvarek \u2014 2026-03-02T10h00");
  EXPECT_EQ(
      r.value["body"],
      "Bonjour Ana Roy,\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour Consultation.\n\nCordialement,");

  // The one-invoice preview is the text that is sent.
  std::ofstream(home() / "f.pdf") << "%PDF";
  exec("UPDATE session SET invoice_file_path = 'f.pdf' WHERE id = " + std::to_string(a));
  // Taken before the send so that since(before) starts at the new message; r still holds the
  // second preview, the one to compare with.
  const auto before = smtp_.count();
  ASSERT_TRUE(run("send_invoice_email", {{"sessionId", a}}).ok);
  const auto m = smtp_.since(before).at(0);
  EXPECT_EQ(m["headers"]["Subject"], r.value["subject"]);
  EXPECT_EQ(m["leaves"][0]["text"], r.value["body"]);

  // args still selects only Ana's session, so Bob has nothing to send. That is the error reported,
  // not his empty address.
  const auto other = add_patient("Bob", "Lee", "");
  args["patientId"] = other;
  EXPECT_EQ(run("preview_email_send_for_patient", args).value,
            nlohmann::json({{"ValidationError", "[session_ids] no_session_selected_for_patient"}}));
}

}  // namespace
}  // namespace tolvarek_test
