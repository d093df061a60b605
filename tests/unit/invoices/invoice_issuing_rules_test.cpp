#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crypto/encoding.h"
#include "invoices/fake_office.h"
#include "invoices/invoice_fixture.h"
#include "services/held_session.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/invoice_generation/invoice_template.h"
#include "services/invoice_generation/invoice_values.h"
#include "services/session_stats/stats_sql.h"
#include "services/sessions/session_billability.h"
#include "types/invoice.h"

using namespace tolvarek_desktop;
using namespace tolvarek_desktop::services::invoice_generation;
using nlohmann::json;
using tolvarek_desktop::services::sessions::Billability;
namespace fs = std::filesystem;

namespace {

// Continuous numbering takes nothing back: what may be issued, what may be written again, and what
// a run that stops leaves behind, on both roads (the drawn one through save_invoice_pdf, the
// template one through generate_invoices).
class InvoiceIssuingRulesTest : public tolvarek_test::InvoiceFixture {
 protected:
  void SetUp() override {
    InvoiceFixture::SetUp();
    write_file(settings_file(), json{{"invoice_prefix", "F"}, {"open_invoice_after_generate", false}}.dump());
    patient_ = add_patient();
    tariff_ = add_tariff(60.0, "C1", std::string("Consultation"));
  }
  std::int64_t session(const std::string& date = "2026-03-05T14h30", const std::string& status = "completed",
                       std::optional<double> amount = 60.0) {
    const auto id = add_session(patient_, {.date_start = date, .tariff_id = tariff_, .tariff_amount = amount});
    exec("UPDATE session SET status = '" + status + "' WHERE id = " + std::to_string(id));
    return id;
  }
  std::string sequences() {
    return text("SELECT value FROM app_settings WHERE key='invoice_sequences'").value_or("{}");
  }
  std::optional<std::string> number_of(std::int64_t id) {
    return text("SELECT invoice_number FROM session WHERE id = " + std::to_string(id));
  }
  static std::string b64(const std::string& s) {
    return crypto::base64_encode(std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  }
  // The drawn road for one session, as the page runs it: render data in final mode, then the save.
  Reply draw_and_save(std::int64_t id, const std::string& pdf = "%PDF-1.4 drawn\n") {
    auto items = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "final"}});
    if (!items.ok) return items;
    const auto& item = items.value[0];
    return call("save_invoice_pdf", {{"sessionId", id},
                                     {"pdfBytes", b64(pdf)},
                                     {"invoiceNumber", item["invoice_number"]},
                                     {"outputDir", item["output_dir"]},
                                     {"baseFilename", item["base_filename"]},
                                     {"mode", "final"}});
  }
  // Every file under the invoice folders, by name.
  std::set<std::string> invoice_files() {
    std::set<std::string> out;
    std::error_code ec;
    if (!fs::exists(home() / "invoices", ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(home() / "invoices")) {
      if (e.is_regular_file()) out.insert(e.path().filename().string());
    }
    return out;
  }
  // The number part of every invoice file name ("fact_F-2026-0001_20260305.pdf" gives "F-2026-0001").
  std::multiset<std::string> numbers_on_files() {
    std::multiset<std::string> out;
    for (const auto& name : invoice_files()) {
      if (name.starts_with("fact_")) out.insert(name.substr(5, name.rfind('_') - 5));
    }
    return out;
  }
  // The folder of invoices issued now ("2026/12") and the year of their numbers ("2026"): the
  // current UTC month, as numbering counts it.
  static std::pair<std::string, std::string> invoice_numbering_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char month[32];
    std::snprintf(month, sizeof month, "%04d/%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    return {month, std::to_string(tm.tm_year + 1900)};
  }
  std::int64_t patient_ = 0;
  std::int64_t tariff_ = 0;
};

// 2026-12-28T12:00:00Z.
const domain::FixedClock kDecember28 = domain::FixedClock::at_epoch_seconds(1798459200);

TEST(SessionBillability, FollowsTheStartTheAmountAndTheStatus) {
  struct Case {
    const char* name;
    const char* status;
    const char* date_start;
    std::int64_t amount_minor;
    Billability expected;
  };
  const Case cases[] = {
      {"held", "completed", "2026-12-21T10h00", 6000, Billability::Billable},
      {"the session of F-2026-0008", "to_do", "2027-01-06T10h00", 6000, Billability::NotYetHeld},
      {"held status, date ahead", "completed", "2027-01-06T10h00", 6000, Billability::NotYetHeld},
      {"cancelled ahead with a fee", "cancelled", "2027-01-06T10h00", 3000, Billability::NotYetHeld},
      {"cancelled with a fee", "cancelled", "2026-12-21T10h00", 3000, Billability::Billable},
      {"no-show with a fee", "no_show", "2026-12-21T10h00", 3000, Billability::Billable},
      {"cancelled at 0", "cancelled", "2026-12-21T10h00", 0, Billability::NoAmount},
      {"one cent", "completed", "2026-12-21T10h00", 1, Billability::Billable},
      {"negative", "completed", "2026-12-21T10h00", -6000, Billability::NoAmount},
      {"past, still to do", "to_do", "2026-12-21T10h00", 6000, Billability::NotMarkedHeld},
      {"past, no status", "", "2026-12-21T10h00", 6000, Billability::NotMarkedHeld},
      {"unreadable start", "completed", "06/01/2027", 6000, Billability::UnreadableDate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::sessions::session_billability({c.status, c.date_start, c.amount_minor}, kDecember28),
              c.expected)
        << c.name;
  }
  // A start two days ahead stays ahead in any time zone the machine may have.
  EXPECT_EQ(services::sessions::session_billability({"to_do", "2026-12-30T12h00", 6000}, kDecember28),
            Billability::NotYetHeld);
  EXPECT_EQ(services::sessions::billability_refusal(Billability::NotYetHeld, "2027-01-06T10h00"),
            "La séance du 06/01/2027 n'a pas encore eu lieu : une facture ne peut être émise qu'après la séance.");
  EXPECT_EQ(services::sessions::billability_refusal(Billability::NoAmount, "2026-12-21T10h00"),
            "La séance du 21/12/2026 est à 0,00 € : il n'y a rien à facturer.");
  EXPECT_EQ(services::sessions::billability_refusal(Billability::Billable, "2026-12-21T10h00"), std::nullopt);
  EXPECT_EQ(services::sessions::billability_refusal(Billability::NotMarkedHeld, "2026-12-21T10h00"), std::nullopt);
}

// The statistics count as "to bill" what an invoice run bills: the SQL form of the rule and the rule
// itself, over the same sessions of a real vault, agree on each one; "to bill" adds only that no
// invoice was issued yet. The start equal to now is held, a minute later is not.
TEST_F(InvoiceIssuingRulesTest, TheFiguresCountWhatTheRuleBills) {
  const std::string now = services::held_now_text(kDecember28.now());  // "2026-12-28 13:00:00" in Paris
  const std::string now_start = now.substr(0, 10) + "T" + now.substr(11, 2) + "h" + now.substr(14, 2);
  std::string next_minute = now_start;
  next_minute[15] = static_cast<char>(next_minute[15] == '9' ? '0' : next_minute[15] + 1);
  if (next_minute[15] == '0') next_minute[14] = static_cast<char>(next_minute[14] + 1);
  const auto no_tariff = add_tariff(0.0, "Gratuit", std::string("Gratuit"));
  struct Case {
    const char* name;
    std::string date;
    std::optional<std::string> status;
    std::optional<double> tariff_amount;
    std::optional<double> billed_amount = std::nullopt;
    std::string billing_status = "pending";
    bool free_tariff = false;
  };
  const std::vector<Case> cases = {
      {"held", "2026-12-21T10h00", "completed", 60.0},
      {"held, colon form", "2026-12-21T10:00", "completed", 60.0},
      {"starting now", now_start, "completed", 60.0},
      {"a minute ahead", next_minute, "completed", 60.0},
      {"ahead", "2027-01-06T10h00", "to_do", 60.0},
      {"cancelled with a fee", "2026-12-21T10h00", "cancelled", 30.0},
      {"no-show with a fee", "2026-12-21T10h00", "no_show", 30.0},
      {"cancelled at 0", "2026-12-21T10h00", "cancelled", 0.0},
      {"billed 0 over a tariff of 60", "2026-12-21T10h00", "completed", 60.0, 0.0},
      {"billed 45 over a tariff of 0", "2026-12-21T10h00", "completed", 0.0, 45.0},
      {"the tariff's own amount", "2026-12-21T10h00", "completed", std::nullopt},
      {"the tariff's own amount of 0", "2026-12-21T10h00", "completed", std::nullopt, std::nullopt, "pending", true},
      {"past, still to do", "2026-12-21T10h00", "to_do", 60.0},
      {"past, no status", "2026-12-21T10h00", std::nullopt, 60.0},
      {"unreadable start", "06/01/2027", "completed", 60.0},
      {"held, already invoiced", "2026-12-21T10h00", "completed", 60.0, std::nullopt, "invoiced"},
      {"held, invoiced and paid", "2026-12-21T10h00", "completed", 60.0, std::nullopt, "paid"},
  };
  const std::string sql = "SELECT COALESCE(s.status, ''), s.date_start, " + services::session_amount_minor_sql() +
                          ", " + services::sessions::billable_session_sql(1) + ", " +
                          services::session_stats::to_bill_condition_sql(1) +
                          " FROM session s LEFT JOIN tariff t ON t.id = s.tariff_id WHERE s.id = ?2";
  int billable = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = add_session(patient_, {.date_start = c.date,
                                           .tariff_id = c.free_tariff ? no_tariff : tariff_,
                                           .billed_amount = c.billed_amount,
                                           .tariff_amount = c.tariff_amount});
    exec("UPDATE session SET status = " + (c.status ? "'" + *c.status + "'" : std::string("NULL")) +
         ", billing_status = '" + c.billing_status + "' WHERE id = " + std::to_string(id));
    auto conn = db_->connection();
    auto st = conn->prepare(sql);
    st.bind(1, std::string_view(now)).bind(2, id);
    ASSERT_TRUE(st.step());
    const std::string status = st.column_text(0);
    const std::string date = st.column_text(1);
    const auto verdict = services::sessions::session_billability({status, date, st.column_int64(2)}, kDecember28);
    EXPECT_EQ(st.column_int64(3) != 0, verdict == Billability::Billable);
    EXPECT_EQ(st.column_int64(4) != 0, verdict == Billability::Billable && c.billing_status == "pending");
    if (verdict == Billability::Billable) ++billable;
  }
  // Not a table of refusals only: the rule bills most of these sessions.
  EXPECT_EQ(billable, 9);
}

// A session still ahead, or with nothing to bill, is refused by both roads before any number is
// issued: the counter stays, no file is written, and the other sessions of the run wait too.
TEST_F(InvoiceIssuingRulesTest, BothRoadsRefuseWhatMayNotBeBilledBeforeAnyNumber) {
  tolvarek_test::FakeOffice office(dir_.path());
  struct Case {
    const char* name;
    std::string date;
    std::string status;
    double amount;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"ahead", "2099-01-06T10h00", "to_do", 60.0,
       "La séance du 06/01/2099 n'a pas encore eu lieu : une facture ne peut être émise qu'après la séance."},
      {"cancelled ahead with a fee", "2099-01-06T10h00", "cancelled", 30.0,
       "La séance du 06/01/2099 n'a pas encore eu lieu : une facture ne peut être émise qu'après la séance."},
      {"cancelled at 0 €", "2026-03-05T14h30", "cancelled", 0.0,
       "La séance du 05/03/2026 est à 0,00 € : il n'y a rien à facturer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto good = session();
    const auto bad = session(c.date, c.status, c.amount);
    const json refusal = {{"ValidationError", c.reason}};
    EXPECT_EQ(call("generate_invoices", {{"sessionIds", {good, bad}}, {"mode", "final"}}).value, refusal);
    // The drawn road's first look at the whole run, then each of its two commands alone.
    EXPECT_EQ(call("prepare_invoice_data", {{"sessionIds", {good, bad}}, {"mode", "preview"}}).value, refusal);
    EXPECT_EQ(call("prepare_invoice_data", {{"sessionIds", {bad}}, {"mode", "final"}}).value, refusal);
    EXPECT_EQ(call("save_invoice_pdf", {{"sessionId", bad},
                                        {"pdfBytes", b64("%PDF-1.4 drawn\n")},
                                        {"invoiceNumber", "F-2026-0001"},
                                        {"outputDir", (home() / "invoices" / "2026" / "12").string()},
                                        {"baseFilename", "fact_F-2026-0001_20990106"},
                                        {"mode", "final"}})
                  .value,
              refusal);
    EXPECT_EQ(number_of(good), std::nullopt);
    EXPECT_EQ(number_of(bad), std::nullopt);
    EXPECT_EQ(sequences(), "{}");
    EXPECT_EQ(invoice_files(), std::set<std::string>{});
  }
  // A cancelled session with its fee, and a past one never marked held, are billed.
  const auto fee = session("2026-03-05T14h30", "cancelled", 30.0);
  const auto not_marked = session("2026-03-04T14h30", "to_do");
  ASSERT_TRUE(call("generate_invoices", {{"sessionIds", {fee}}, {"mode", "final"}}).ok);
  ASSERT_TRUE(draw_and_save(not_marked).ok);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE invoice_number IS NOT NULL"), 2);
}

// What the patient received is frozen: e-mailed, deposited, or caught in a send that never ended.
// Both roads refuse to write it again and its file keeps every byte; an invoice never transmitted
// is generated again under its number.
TEST_F(InvoiceIssuingRulesTest, ATransmittedInvoiceIsNeverWrittenAgain) {
  tolvarek_test::FakeOffice office(dir_.path());
  const std::vector<std::pair<const char*, std::string>> transmissions = {
      {"e-mailed", "billing_status = 'paid', email_status = 'sent'"},
      {"e-mailed, status gone back", "billing_status = 'invoiced', email_status = 'sent'"},
      {"deposited", "billing_status = 'paid', portal_invoice_uploaded_at = '2026-03-06T09:00:00Z'"},
      {"deposited, status gone back", "billing_status = 'invoiced', portal_invoice_uploaded_at = '2026-03-06'"},
      {"send never seen to end", "email_attempt_started_at = '2026-03-06T09:00:00Z'"},
  };
  for (const auto& [name, transmitted] : transmissions) {
    SCOPED_TRACE(name);
    const auto id = session();
    ASSERT_TRUE(draw_and_save(id, "%PDF-1.4 what the patient received\n").ok);
    const auto number = number_of(id).value();
    const auto stored =
        resolve_invoice_absolute_path(
            app_, text("SELECT invoice_file_path FROM session WHERE id = " + std::to_string(id)).value())
            .value();
    const std::string received = read_file(stored);
    exec("UPDATE session SET " + transmitted + " WHERE id = " + std::to_string(id));
    const json refusal = {
        {"ValidationError",
         "La facture " + number + " a déjà été transmise au patient : elle ne peut plus être régénérée."}};
    EXPECT_EQ(call("generate_invoices", {{"sessionIds", {id}}, {"mode", "final"}}).value, refusal);
    EXPECT_EQ(call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "final"}}).value, refusal);
    // A page that saves anyway, under the same name.
    EXPECT_EQ(call("save_invoice_pdf", {{"sessionId", id},
                                        {"pdfBytes", b64("%PDF-1.4 60.00 € / HT 60.00€\n")},
                                        {"invoiceNumber", number},
                                        {"outputDir", stored.parent_path().string()},
                                        {"baseFilename", stored.stem().string()},
                                        {"mode", "final"}})
                  .value,
              refusal);
    EXPECT_EQ(read_file(stored), received);
    EXPECT_FALSE(fs::exists(staged_invoice_path(stored)));
    EXPECT_EQ(number_of(id), number);
  }
  // Never transmitted: generated again on either road, under its own number, counter unmoved.
  const auto id = session();
  ASSERT_TRUE(draw_and_save(id).ok);
  const auto number = number_of(id).value();
  const auto counter = sequences();
  auto again = call("generate_invoices", {{"sessionIds", {id}}, {"mode", "final"}});
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value["invoice_numbers"], json({number}));
  ASSERT_TRUE(draw_and_save(id, "%PDF-1.4 drawn again\n").ok);
  EXPECT_EQ(number_of(id), number);
  EXPECT_EQ(sequences(), counter);
}

// A fault between the document's write and the commit of its number (here the update refused by
// the vault) leaves no file under that number, on either road; the next session then gets the
// number and the only file that bears it.
TEST_F(InvoiceIssuingRulesTest, AFaultBeforeTheCommitLeavesNoFileUnderTheNumber) {
  tolvarek_test::FakeOffice office(dir_.path());
  const auto first = session("2026-03-05T14h30");
  const auto second = session("2026-03-06T14h30");
  exec("CREATE TRIGGER refuse_issue BEFORE UPDATE OF invoice_number ON session WHEN NEW.id = " + std::to_string(first) +
       " BEGIN SELECT RAISE(ABORT, 'disk gone'); END;");
  // Template road: the session is skipped, its document gone with the refused issue.
  auto run = call("generate_invoices", {{"sessionIds", {first}}, {"mode", "final"}});
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value["generated_count"], 0);
  EXPECT_EQ(run.value["warnings"], json({"invoice_render_failed"}));
  EXPECT_EQ(invoice_files(), std::set<std::string>{});
  // Drawn road: the save fails, and leaves nothing either.
  EXPECT_FALSE(draw_and_save(first).ok);
  EXPECT_EQ(invoice_files(), std::set<std::string>{});
  EXPECT_EQ(sequences(), "{}");
  // A session that is gone by the time its document is saved leaves nothing either.
  EXPECT_EQ(call("save_invoice_pdf", {{"sessionId", 9999},
                                      {"pdfBytes", b64("%PDF-1.4 drawn\n")},
                                      {"invoiceNumber", "F-2026-0001"},
                                      {"outputDir", (home() / "invoices" / invoice_numbering_now().first).string()},
                                      {"baseFilename", "fact_F-2026-0001_20260305"},
                                      {"mode", "final"}})
                .value,
            json({{"NotFound", "Resource not found"}}));
  EXPECT_EQ(invoice_files(), std::set<std::string>{});
  // The number the first could not take goes to the second, on one file only.
  ASSERT_TRUE(draw_and_save(second).ok);
  const auto number = number_of(second).value();
  EXPECT_EQ(numbers_on_files(), std::multiset<std::string>{number});
  exec("DROP TRIGGER refuse_issue");
  ASSERT_TRUE(call("generate_invoices", {{"sessionIds", {first}}, {"mode", "final"}}).ok);
  const auto files = numbers_on_files();
  EXPECT_EQ(files.count(number), 1u);
  EXPECT_EQ(files.count(number_of(first).value()), 1u);
  EXPECT_EQ(files.size(), 2u);
}

// What a run killed mid-way leaves (a staged document, or a file an older version wrote before
// issuing its number) is taken away at the next unlock when nobody holds it: otherwise the next
// session issued would share its number. A staged document committed just before the stop takes
// its name; issued invoices and unrelated files stay.
TEST_F(InvoiceIssuingRulesTest, TheCleanUpLeavesNoNumberOnTwoFiles) {
  const auto when = invoice_numbering_now();
  const fs::path month = home() / "invoices" / when.first;
  const std::string next = "F-" + when.second + "-0002";
  const auto issued = session();
  ASSERT_TRUE(draw_and_save(issued).ok);  // F-YYYY-0001
  const auto stored = text("SELECT invoice_file_path FROM session WHERE id = " + std::to_string(issued)).value();
  const auto committed = session("2026-03-07T10h00");
  // Committed, then stopped before its rename: the session holds the final name.
  const std::string committed_name = "fact_F-" + when.second + "-0009_20260307.pdf";
  write_file(month / (committed_name + ".part"), "%PDF committed");
  exec("UPDATE session SET invoice_number = 'F-" + when.second + "-0009', invoice_file_path = 'invoices/" + when.first +
       "/" + committed_name + "' WHERE id = " + std::to_string(committed));
  // Left by runs that died before their number was issued.
  write_file(month / ("fact_" + next + "_20260305.pdf.part"), "%PDF staged");
  write_file(month / ("fact_" + next + "_20260301.pdf"), "%PDF older version");
  write_file(month / ("fact_" + next + "_20260301.pdf.tmp"), "%PDF older temporary");
  write_file(home() / "invoices" / "2026" / "01" / ("fact_" + next + "_20260110.pdf"), "%PDF older month");
  write_file(month / "fact_F-1999-0001_20260301.fodt", "<doc/>");
  // Kept: the issued invoice, a reset one's old file (its number is behind the counter), the
  // practitioner's own files.
  write_file(month / "fact_F-2020-0005_20200101.pdf", "%PDF reset long ago");
  write_file(month / "notes.pdf", "%PDF mine");

  auto r = call("cleanup_orphan_invoices");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, json({{"deleted_count", 5}, {"template_files", 1}, {"invoice_copies", 0}, {"unissued_files", 4}}));
  EXPECT_EQ(read_file(month / committed_name), "%PDF committed");
  EXPECT_TRUE(fs::exists(resolve_invoice_absolute_path(app_, stored).value()));
  EXPECT_TRUE(fs::exists(month / "fact_F-2020-0005_20200101.pdf"));
  EXPECT_TRUE(fs::exists(month / "notes.pdf"));
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(home() / "invoices")) {
    if (e.is_regular_file()) left.insert(e.path().filename().string());
  }
  for (const auto& name : left) {
    EXPECT_EQ(name.find(next), std::string::npos) << name;
    EXPECT_FALSE(name.ends_with(".part")) << name;
  }
  // The next session issued is the only file with that number.
  const auto later = session("2026-03-08T10h00");
  ASSERT_TRUE(draw_and_save(later).ok);
  EXPECT_EQ(number_of(later), next);
  EXPECT_EQ(numbers_on_files().count(next), 1u);
  EXPECT_EQ(call("cleanup_orphan_invoices").value["deleted_count"], 0);
}

// Both roads file an invoice under the month it is issued in, not the session's.
TEST_F(InvoiceIssuingRulesTest, InvoicesAreFiledUnderTheirIssueMonth) {
  tolvarek_test::FakeOffice office(dir_.path());
  const auto when = invoice_numbering_now();
  const auto drawn = session("2025-11-05T14h30");
  const auto templated = session("2025-10-05T14h30");
  auto items = call("prepare_invoice_data", {{"sessionIds", {drawn}}, {"mode", "final"}});
  ASSERT_TRUE(items.ok) << items.value;
  EXPECT_EQ(items.value[0]["output_dir"], (home() / "invoices" / when.first).string());
  ASSERT_TRUE(draw_and_save(drawn).ok);
  auto run = call("generate_invoices", {{"sessionIds", {templated}}, {"mode", "final"}});
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(fs::path(run.value["output_files"][0].get<std::string>()).parent_path(), home() / "invoices" / when.first);
  for (const auto id : {drawn, templated}) {
    EXPECT_TRUE(text("SELECT invoice_file_path FROM session WHERE id = " + std::to_string(id))
                    .value()
                    .starts_with("invoices/" + when.first + "/"));
  }
  EXPECT_FALSE(fs::exists(home() / "invoices" / "2025"));
}

}  // namespace
