/*
 * Deposits stored invoices on the patient portal through the app's commands and checks both what
 * was sent and what the vault holds afterwards. Tests add patients and invoiced sessions to the
 * vault, write the documents to disk, and set the replies of a local portal service that records
 * each request. The deposit commands, single and bulk, must take their data from the vault, mark
 * sessions only after the portal accepts, and leave everything as it was on a refusal. The preview
 * and the list of undeposited sessions only read. Replies must be set before the command runs, and
 * recorded requests add up over a test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "portal/portal_fixture.h"
#include "services/portal/portal_client.h"
#include "services/portal/portal_deposit.h"

namespace {

using nlohmann::json;
using namespace tolvarek_desktop;
namespace fs = std::filesystem;

// Used both to set replies and to look up what was sent, so the two cannot drift apart.
constexpr const char* kInvoices = "/patient-portal/admin/invoices";

// Adds a home folder of its own to the portal fixture, so that relative invoice paths resolve
// inside the test's directory.
class PortalDeposits : public tolvarek_test::PortalCommands {
 protected:
  void SetUp() override {
    // Comes first: the lines below use the directory and the app that the base fixture provides.
    PortalCommands::SetUp();
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    // Must be the folder write_file uses, or a deposit would look for relative paths elsewhere and
    // not find the document.
    app_.set_home_dir(home_.string());
  }

  // A session of the patient with its invoice; the document is written under the home folder
  // when `bytes` is given.
  std::int64_t add_invoice(std::int64_t patient, const std::optional<std::string>& number,
                           const std::optional<std::string>& path,
                           const std::optional<std::string>& bytes = "%PDF-1.4 x", std::int64_t billed = 6000,
                           const std::string& currency = "EUR", const std::string& start = "2026-03-04T09h00") {
    // Returns the session's row id. The row starts as unpaid and invoiced with no upload time, so
    // a later "paid" or a timestamp can only come from a deposit.
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, invoice_number, invoice_file_path, billed_amount_minor, currency, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, 50, 'in_person', 'follow_up', 'completed', 'unpaid', "
        "'invoiced', ?4, ?5, ?6, ?7, 'then', 'then')");
    const std::string legacy = "session-" + crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, patient).bind(3, std::string_view(start));
    // Number and path are stored exactly as given, spaces included. No value becomes NULL, which
    // the tests keep apart from a blank text.
    if (number) st.bind(4, std::string_view(*number));
    else st.bind_null(4);
    if (path) st.bind(5, std::string_view(*path));
    else st.bind_null(5);
    // The amount is in minor units: the default 6000 is 60.00 euros.
    st.bind(6, billed).bind(7, std::string_view(currency));
    st.step();
    // A path without bytes leaves a row that points at a document never written, which is how the
    // missing-file cases are made.
    if (path && bytes) write_file(*path, *bytes);
    return c->last_insert_rowid();
  }
  // Writes the document where the app is expected to read it: the path is trimmed, a relative one
  // goes under the home folder and an absolute one is used as it is. A blank path ends at the home
  // folder itself, which cannot be opened for writing, so no document appears.
  void write_file(const std::string& stored, const std::string& bytes) {
    fs::path p = fs::path(domain_trim(stored));
    if (p.is_relative()) p = home_ / p;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string domain_trim(const std::string& s) {
    // Only spaces are trimmed, not tabs or line breaks. For " a " the first and last kept
    // positions are both 1, giving a length of 1. A text of spaces alone must return early, as
    // substr would throw on npos.
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(' ') - b + 1);
  }
  // Gives no value both for a NULL column and for a session that does not exist. The column name
  // is joined into the SQL because a placeholder can only stand for a value.
  std::optional<std::string> session_text(std::int64_t id, const char* column) {
    auto c = db_->connection();
    auto st = c->prepare(std::string("SELECT ") + column + " FROM session WHERE id = ?1");
    st.bind(1, id);
    if (!st.step() || st.column_is_null(0)) return std::nullopt;
    return st.column_text(0);
  }
  // The amount of 1 and the date in 1999 are wrong on purpose: add_invoice stores 6000 and 2026 by
  // default, so a deposit that trusted the caller would show in the form.
  json deposit_args(std::int64_t patient, const std::string& path, const std::string& ref,
                    const std::string& currency = "EUR") {
    return {{"patientId", patient}, {"pdfPath", path},      {"invoiceRef", ref},
            {"amountMinor", 1},     {"currency", currency}, {"sessionDate", "1999-01-01"}};
  }
  // The patientId of this reply is what the vault stores as the patient's portal id. The extra
  // "other" key checks that unknown fields do not break the decoding.
  void accept_uploads(const std::string& portal_id = "pp-9") {
    service_.reply("POST", kInvoices, 201,
                   R"({"ref":"FA-1","invoiceId":"inv-1","patientId":")" + portal_id + R"(","other":1})");
  }

  fs::path home_;
};

TEST_F(PortalDeposits, OneDepositSendsTheVaultsInvoiceAndMarksThatPatientsSessions) {
  const auto id = add_patient(std::string(" zoe@example.fr "));
  db_->connection()->exec(
      "UPDATE patient SET phone = '0600', address_number = '12', address_type = 'rue', address_street = 'Lilas', "
      "address_city = 'Lyon', address_postal_code = '69001' WHERE id = " +
      std::to_string(id));
  const auto first = add_invoice(id, std::string("FA-1"), std::string("invoices/2026/03/fact_FA-1.pdf"));
  // The same invoice on a second session of the patient, written with spaces around the number.
  const auto second = add_invoice(id, std::string(" FA-1 "), std::string("invoices/2026/03/fact_FA-1.pdf"));
  // Another patient's session that carries the same number stays as it is.
  const auto other_patient = add_patient(std::string("b@b.fr"));
  const auto foreign = add_invoice(other_patient, std::string("FA-1"), std::string("elsewhere.pdf"));
  accept_uploads();

  auto reply = run("upload_portal_invoice", deposit_args(id, "invoices/2026/03/fact_FA-1.pdf", "FA-1"));
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value.is_null());

  const auto sent = service_.requests("POST", kInvoices);
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  EXPECT_EQ(r.header("authorization"), "Bearer tok");
  EXPECT_EQ(r.files.at("file"), "%PDF-1.4 x");
  // A fixed name is sent, not the stored fact_FA-1.pdf.
  EXPECT_EQ(r.file_names.at("file"), "invoice.pdf");
  EXPECT_EQ(r.params.at("desktopPatientId"), services::portal::desktop_patient_uuid(id));
  // The email goes out as stored, with its spaces.
  EXPECT_EQ(r.params.at("email"), " zoe@example.fr ");
  EXPECT_EQ(r.params.at("patientSince"), "2024-01-15");
  EXPECT_EQ(r.params.at("ref"), "FA-1");
  // Amount and date are the vault's, not the caller's.
  EXPECT_EQ(r.params.at("amountCents"), "6000");
  // Only the date part of the stored "2026-03-04T09h00" is sent.
  EXPECT_EQ(r.params.at("sessionDate"), "2026-03-04");
  // Number, type and street are joined with single spaces into one field, while the postal code
  // has its own.
  EXPECT_EQ(r.params.at("address"), "12 rue Lilas");
  EXPECT_EQ(r.params.at("postalCode"), "69001");
  // The key is absent altogether, not sent with an empty value.
  EXPECT_EQ(r.params.count("birthDate"), 0u);

  EXPECT_EQ(session_text(first, "billing_status"), "paid");
  EXPECT_EQ(session_text(second, "billing_status"), "paid");
  // Has to be asserted first: the comparison below would also hold if neither session had an
  // upload time.
  ASSERT_TRUE(session_text(first, "portal_invoice_uploaded_at"));
  EXPECT_EQ(session_text(first, "portal_invoice_uploaded_at"), session_text(second, "portal_invoice_uploaded_at"));
  EXPECT_EQ(session_text(foreign, "billing_status"), "invoiced");
  EXPECT_FALSE(session_text(foreign, "portal_invoice_uploaded_at"));
  EXPECT_EQ(patient_text(id, "portal_patient_id"), "pp-9");

  // A stored portal id is kept whatever the portal answers next time.
  accept_uploads("pp-other");
  // Also shows that an invoice already marked paid can be deposited again.
  ASSERT_TRUE(run("upload_portal_invoice", deposit_args(id, "invoices/2026/03/fact_FA-1.pdf", "FA-1")).ok);
  EXPECT_EQ(patient_text(id, "portal_patient_id"), "pp-9");
}

TEST_F(PortalDeposits, RefusalsSendNothingAndStoreNothing) {
  const auto id = add_patient(std::string("a@b.fr"));
  const std::string path = "invoices/2026/03/f.pdf";
  add_invoice(id, std::string("FA-2"), path);
  const auto chf = add_patient(std::string("c@b.fr"));
  add_invoice(chf, std::string("FA-3"), std::string("chf.pdf"), "%PDF", 9000, "CHF");
  const auto blank = add_patient(std::string("   "));
  add_invoice(blank, std::string("FA-4"), std::string("blank.pdf"));
  const auto gone = add_patient(std::string("g@b.fr"));
  add_invoice(gone, std::string("FA-5"), std::string("gone.pdf"));
  db_->connection()->exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(gone));
  // Has a row but no document on disk, so the failure comes from opening the file.
  add_invoice(id, std::string("FA-6"), std::string("missing.pdf"), std::nullopt);
  // Exists but is a directory, so a mere check that the path exists would let it through.
  add_invoice(id, std::string("FA-7"), std::string("/dev"), std::nullopt);
  add_invoice(id, std::string("FA-8"), std::string("neg.pdf"), "%PDF", -100);
  // The portal would accept anything here, so each refusal below is the app's own and a request
  // that slipped out would be recorded.
  accept_uploads();

  struct Case {
    json args;
    json error;
  };
  // The currency must be exactly "EUR": lower case and a trailing space are both refused. A
  // deleted patient answers like the unknown id 999, and a wrong number, file or owner all give
  // the same message.
  const std::vector<Case> cases = {
      {deposit_args(id, path, "FA-2", "eur"), {{"ValidationError", "[currency] portal_deposit_eur_only"}}},
      {deposit_args(id, path, "FA-2", "EUR "), {{"ValidationError", "[currency] portal_deposit_eur_only"}}},
      {deposit_args(999, path, "FA-2"), {{"NotFound", "Resource not found"}}},
      {deposit_args(gone, "gone.pdf", "FA-5"), {{"NotFound", "Resource not found"}}},
      {deposit_args(blank, "blank.pdf", "FA-4"), {{"ValidationError", "[email] patient has no email address"}}},
      // Another patient's invoice, another file than the stored one, an unknown number.
      {deposit_args(id, "chf.pdf", "FA-3"), {{"ValidationError", "[pdf_path] is not the stored file of this invoice"}}},
      {deposit_args(id, "../../etc/passwd", "FA-2"),
       {{"ValidationError", "[pdf_path] is not the stored file of this invoice"}}},
      {deposit_args(id, path, "FA-404"), {{"ValidationError", "[pdf_path] is not the stored file of this invoice"}}},
      // The stored session is in francs even when the caller says euros.
      {deposit_args(chf, "chf.pdf", "FA-3"), {{"ValidationError", "[currency] portal_deposit_eur_only"}}},
      {deposit_args(id, "neg.pdf", "FA-8"), {{"ValidationError", "[amount_minor] must not be negative"}}},
      {deposit_args(id, "missing.pdf", "FA-6"),
       {{"Io", "[deposit_one_invoice] missing.pdf: No such file or directory"}}},
      {deposit_args(id, "/dev", "FA-7"), {{"Io", "[deposit_one_invoice] /dev: not a regular file"}}},
  };
  for (const auto& c : cases) {
    auto reply = run("upload_portal_invoice", c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_EQ(reply.value, c.error) << c.args.dump();
  }
  auto negative = deposit_args(id, path, "FA-2");
  // The caller's amount is checked for its sign although the amount sent is the vault's, here a
  // valid 6000.
  negative["amountMinor"] = -1;
  EXPECT_FALSE(run("upload_portal_invoice", negative).ok);
  // Called without a filter, so it covers token refreshes as well as deposits.
  EXPECT_TRUE(service_.requests().empty());

  // The currency is checked before the vault: a locked vault answers the currency first.
  state_->lock();
  EXPECT_EQ(run("upload_portal_invoice", deposit_args(id, path, "FA-2", "eur")).value,
            json({{"ValidationError", "[currency] portal_deposit_eur_only"}}));
  EXPECT_EQ(run("upload_portal_invoice", deposit_args(id, path, "FA-2")).value,
            json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(PortalDeposits, PortalFailuresLeaveTheVaultUnchanged) {
  const auto id = add_patient(std::string("a@b.fr"));
  const auto session = add_invoice(id, std::string("FA-2"), std::string("f.pdf"));
  // A 401 on the deposit leads to a token refresh; when that is refused too, the command ends as
  // Unauthorized.
  service_.reply("POST", kInvoices, 401);
  service_.reply("POST", "/oauth/desktop/refresh", 401);
  EXPECT_EQ(run("upload_portal_invoice", deposit_args(id, "f.pdf", "FA-2")).value,
            json({{"Unauthorized", "[deposit_one_invoice] unauthorized"}}));

  // Signed in again; refreshes now succeed.
  ASSERT_FALSE(services::persist_oauth_session(app_, "tok", std::string("ref"), std::nullopt));
  service_.reply("POST", "/oauth/desktop/refresh", 200,
                 R"({"access_token":"tok-2","refresh_token":"ref-2","expires_in":3600})");
  service_.reply("POST", kInvoices, 500, "boom");
  EXPECT_EQ(run("upload_portal_invoice", deposit_args(id, "f.pdf", "FA-2")).value,
            json({{"Internal", "[deposit_one_invoice] http error: status 500 \xE2\x80\x94 boom"}}));
  // The body is complete, yet 202 still counts as a failure: a 2xx status alone is not enough.
  service_.reply("POST", kInvoices, 202, R"({"ref":"a","invoiceId":"b","patientId":"c"})");
  EXPECT_FALSE(run("upload_portal_invoice", deposit_args(id, "f.pdf", "FA-2")).ok);
  // The reverse case: the status is accepted but patientId is missing, so the reply cannot be
  // decoded and nothing is marked.
  service_.reply("POST", kInvoices, 200, R"({"ref":"a","invoiceId":"b"})");
  EXPECT_EQ(run("upload_portal_invoice", deposit_args(id, "f.pdf", "FA-2")).value,
            json({{"Internal", "[deposit_one_invoice] http error: error decoding response body"}}));
  // Read after all four failures, so none of them changed the billing status or stored a portal
  // id.
  EXPECT_EQ(session_text(session, "billing_status"), "invoiced");
  EXPECT_FALSE(patient_text(id, "portal_patient_id"));

  // Refused once, then accepted after the refresh: the retry carries the whole form again.
  service_.replies("POST", kInvoices, {{401, "{}"}, {201, R"({"ref":"FA-2","invoiceId":"i","patientId":"pp"})"}});
  ASSERT_TRUE(run("upload_portal_invoice", deposit_args(id, "f.pdf", "FA-2")).ok);
  const auto sent = service_.requests("POST", kInvoices);
  // Guards the index below: with fewer than two requests, size() - 2 would wrap around to a huge
  // unsigned number. Earlier failures are in the list too, hence the look at the last two only.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].files, sent.back().files);
  EXPECT_EQ(sent[sent.size() - 2].params, sent.back().params);
  // Text fields only; the document is counted apart, in files.
  EXPECT_EQ(sent.back().params.size(), 8u);
  EXPECT_EQ(sent.back().files.at("file"), "%PDF-1.4 x");
  EXPECT_EQ(session_text(session, "billing_status"), "paid");
}

TEST_F(PortalDeposits, TheTenMebibyteLimit) {
  const auto id = add_patient(std::string("a@b.fr"));
  // The limit itself is allowed and one byte more is refused. The refused file goes first, because
  // the check for no requests could not hold after the accepted deposit.
  add_invoice(id, std::string("FA-1"), std::string("max.pdf"), std::string(services::portal::kMaxInvoiceBytes, 'x'));
  add_invoice(id, std::string("FA-2"), std::string("over.pdf"),
              std::string(services::portal::kMaxInvoiceBytes + 1, 'x'));
  accept_uploads();
  EXPECT_EQ(run("upload_portal_invoice", deposit_args(id, "over.pdf", "FA-2")).value,
            json({{"Internal", "[deposit_one_invoice] invoice file too large (max 10 MB)"}}));
  EXPECT_TRUE(service_.requests().empty());
  ASSERT_TRUE(run("upload_portal_invoice", deposit_args(id, "max.pdf", "FA-1")).ok);
  ASSERT_EQ(service_.requests("POST", kInvoices).size(), 1u);
  EXPECT_EQ(service_.requests("POST", kInvoices)[0].files.at("file").size(), services::portal::kMaxInvoiceBytes);
}

TEST_F(PortalDeposits, AbsolutePathsAreReadAsStored) {
  const auto id = add_patient(std::string("a@b.fr"));
  // Lies beside the home folder, not in it: an absolute path must be neither refused nor moved
  // under home.
  const std::string absolute = (dir_.path() / "outside" / "f.pdf").string();
  add_invoice(id, std::string("FA-1"), absolute, "%PDF-abs");
  accept_uploads();
  ASSERT_TRUE(run("upload_portal_invoice", deposit_args(id, absolute, "FA-1")).ok);
  EXPECT_EQ(service_.requests("POST", kInvoices)[0].files.at("file"), "%PDF-abs");
}

TEST_F(PortalDeposits, BulkCountsDepositedSkippedAndFailed) {
  const auto a = add_patient(std::string("a@b.fr"));
  const auto b = add_patient(std::string("b@b.fr"));
  std::vector<std::int64_t> ids;
  ids.push_back(add_invoice(a, std::string("FA-1"), std::string("one.pdf")));
  ids.push_back(add_invoice(a, std::string(" FA-1 "), std::string("one.pdf")));  // same invoice: dropped
  ids.push_back(add_invoice(a, std::nullopt, std::string("x.pdf")));             // no number: skipped
  ids.push_back(add_invoice(a, std::string("FA-2"), std::nullopt));              // no file: skipped
  ids.push_back(add_invoice(a, std::string("FA-3"), std::string("  ")));         // blank file: skipped
  ids.push_back(add_invoice(b, std::string("FA-4"), std::string("chf.pdf"), "%PDF", 100, "CHF"));  // failed
  ids.push_back(add_invoice(b, std::string("FA-5"), std::string("lost.pdf"), std::nullopt));       // failed
  ids.push_back(add_invoice(b, std::string("FA-6"), std::string("six.pdf")));
  ids.push_back(424242);  // unknown: nothing
  accept_uploads();
  auto reply = run("upload_portal_invoices_bulk", {{"sessionIds", ids}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // Nine ids give seven results: the repeated FA-1 and the unknown id are in none of the three
  // counts.
  EXPECT_EQ(reply.value.dump(), R"({"deposited":2,"skipped":3,"failed":2})");
  const auto sent = service_.requests("POST", kInvoices);
  ASSERT_EQ(sent.size(), 2u);
  // In the order of the selection; the failed item in between did not stop the run.
  EXPECT_EQ(sent[0].params.at("ref"), "FA-1");
  EXPECT_EQ(sent[1].params.at("ref"), "FA-6");
  // Dropped as a duplicate but still marked, since the one deposit of FA-1 marks each session of
  // that patient with the number.
  EXPECT_EQ(session_text(ids[1], "billing_status"), "paid");

  state_->lock();
  // An empty selection is answered before the vault is checked, so it succeeds even when locked;
  // the same call with ids is refused.
  EXPECT_EQ(run("upload_portal_invoices_bulk", {{"sessionIds", json::array()}}).value.dump(),
            R"({"deposited":0,"skipped":0,"failed":0})");
  EXPECT_EQ(run("upload_portal_invoices_bulk", {{"sessionIds", ids}}).value,
            json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
}

TEST_F(PortalDeposits, PreviewCountsInvoicesAndSpacesPerPatient) {
  // Created first, so it has the lower id, while the selection below starts with the other
  // patient: the reply has to be sorted, not in the order of the selection.
  const auto four = add_patient(std::string("f@b.fr"));
  const auto nine = add_patient(std::string("n@b.fr"));
  db_->connection()->exec("UPDATE patient SET portal_patient_id = 'pp-4' WHERE id = " + std::to_string(four));
  // With no first name, the name must read "Arnaud", without a leading space.
  db_->connection()->exec("UPDATE patient SET first_name = '' WHERE id = " + std::to_string(nine));
  std::vector<std::int64_t> ids = {
      add_invoice(nine, std::string("FA-1"), std::string("a.pdf")),
      add_invoice(nine, std::string("FA-2"), std::nullopt),        // counted: the preview ignores files
      add_invoice(nine, std::string(" FA-2"), std::nullopt),       // the same number once trimmed
      add_invoice(nine, std::string("  "), std::string("b.pdf")),  // no number: ignored
      add_invoice(four, std::string("FA-3"), std::string("c.pdf"), "%PDF", 100, "CHF"),
  };
  auto reply = run("preview_portal_deposit", {{"sessionIds", ids}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // Patients in ascending id, keys in their order.
  EXPECT_EQ(reply.value.dump(), R"({"deposit_count":3,"spaces_to_create":1,"patients":[)"
                                R"({"patient_id":)" +
                                    std::to_string(four) +
                                    R"(,"patient_name":"Zoé Arnaud","invoice_count":1,"will_create_space":false},)"
                                    R"({"patient_id":)" +
                                    std::to_string(nine) +
                                    R"(,"patient_name":"Arnaud","invoice_count":2,"will_create_space":true}]})");

  // Many ids at once are read in slices.
  std::vector<std::int64_t> many(40000, ids[0]);
  EXPECT_EQ(run("preview_portal_deposit", {{"sessionIds", many}}).value["deposit_count"], 1);

  state_->lock();
  EXPECT_EQ(run("preview_portal_deposit", {{"sessionIds", json::array()}}).value.dump(),
            R"({"deposit_count":0,"spaces_to_create":0,"patients":[]})");
}

TEST_F(PortalDeposits, UndepositedListsInvoicesNotYetOnThePortal) {
  const auto id = add_patient(std::string("a@b.fr"));
  // Inserted before the earlier session, so a list in insertion order would fail: the reply
  // follows the session date. Its currency does not keep it off the list.
  const auto later = add_invoice(id, std::string("FA-2"), std::string("b.pdf"), "%PDF", 1, "CHF", "2026-03-10T09h00");
  const auto earlier = add_invoice(id, std::string("FA-1"), std::string("a.pdf"), "%PDF", 1, "EUR", "2026-03-01T09h00");
  // This session and the next are left out: a number or a path made of spaces counts as none.
  add_invoice(id, std::string(" "), std::string("c.pdf"));
  add_invoice(id, std::string("FA-3"), std::string(" "));
  const auto done = add_invoice(id, std::string("FA-4"), std::string("d.pdf"));
  // Having an upload time at all is what takes a session off the list; "x" is not even a date.
  db_->connection()->exec("UPDATE session SET portal_invoice_uploaded_at = 'x' WHERE id = " + std::to_string(done));
  EXPECT_EQ(run("list_undeposited_portal_sessions", {{"patientId", id}}).value, json({earlier, later}));
  // An unknown patient gives an empty list, as does a deleted one below, where a deposit would
  // answer NotFound.
  EXPECT_EQ(run("list_undeposited_portal_sessions", {{"patientId", 999}}).value, json::array());
  db_->connection()->exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(id));
  EXPECT_EQ(run("list_undeposited_portal_sessions", {{"patientId", id}}).value, json::array());
}

}  // namespace
