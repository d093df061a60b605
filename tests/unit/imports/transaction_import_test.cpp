/*
 * Feeds CSV text to the transaction import, directly through its amount and file parsers and
 * through the scan and import commands, then checks the replies and the session and tariff rows
 * left in the vault. Scan classifies the rows, and import takes the same text again with the
 * user's choices, keyed by row number. The shared bank text is written against the patients and
 * sessions that the fixture seeds, so a change to either shifts counts asserted in several tests.
 * Row numbers count the header as 1, which makes the first data row number 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imports/import_fixture.h"
#include "services/imports/doctolib/doctolib_csv.h"
#include "services/imports/transactions/transaction_scan.h"

namespace {

using nlohmann::json;
namespace tx = tolvarek_desktop::services::transaction_import;

// A bank export: ';', a quoted amount with a thousands space and "€", other types, a short record.
const std::string kBank =
    "Date;Type;Patient;Agenda;Montant\r\n"
    "05/03/2024;Paiement;  élodie   marchand ;Cabinet;\"60,00 €\"\r\n"
    "06/03/2024;Virement;Quelqu'un;;10\r\n"
    "07/03/2024;PAIEMENT;Durand Paul;;60\r\n"
    "31/02/2024;Paiement;Paul Durand;;60\r\n"
    "2024-03-08T10:00;Paiement;Inconnu Personne;;45\r\n"
    "09/03/2024;paiement;Paul Durand;;-12,00\r\n"
    "10/03/2024;Paiement CB\r\n"
    "11/03/2024;Paiement\r\n";

// Seeds one patient with a single session on 5 March and another with two on 7 March and one on 8
// March. The first day gives kBank a unique match, the second an ambiguous one.
class TransactionImport : public tolvarek_test::ImportFixture {
 protected:
  void SetUp() override {
    // Must come first: the inserts below need the database it opens.
    ImportFixture::SetUp();
    elodie_ = add_patient("Élodie", "MARCHAND");
    paul_ = add_patient("Paul", "DURAND");
    s1_ = add_session(elodie_, "2024-03-05T10h00");
    s2_ = add_session(paul_, "2024-03-07T09h00");
    // Already invoiced at 50 while kBank pays 60, so a test can see whether a payment overwrites
    // the billed price.
    s3_ = add_session(paul_, "2024-03-07T17h30", "invoiced", add_tariff("Ancien", 50));
    add_session(paul_, "2024-03-08T09h00");
  }
  Reply scan(const std::string& csv) { return call("transaction_scan_csv", {{"input", {{"csv_content", csv}}}}); }
  // Resolutions are a JSON array of row_num and session_id pairs, one for a row whose session the
  // user picked.
  Reply import(const std::string& csv, json resolutions) {
    return call("transaction_import_csv", {{"input", {{"csv_content", csv}, {"resolutions", resolutions}}}});
  }
  std::int64_t elodie_ = 0, paul_ = 0, s1_ = 0, s2_ = 0, s3_ = 0;
};

// A result of -1.0 stands for a refused cell, which is why a negative amount and an unreadable one
// look alike here.
TEST(TransactionCsv, AmountCells) {
  struct Case {
    const char* cell;
    double expected;
  };
  // Spaces of several kinds and the euro sign are dropped, and the comma is the decimal mark.
  // "12,345" is rounded to 12.35, while a cell holding both a dot and a comma is refused in either
  // order. The literals are split after an escape because \x takes every hex digit that follows:
  // "\xA0234" would be read as one oversized escape.
  const Case cases[] = {{"1 234,50 €", 1234.5},
                        {"60", 60.0},
                        {"12,345", 12.35},
                        {"1.234,50", -1.0},
                        {"1,234.50", -1.0},
                        {"abc", -1.0},
                        {"-12,00", -1.0},
                        {"", -1.0},
                        {"1\xC2\xA0"
                         "234,50\xC2\xA0\xE2\x82\xAC",
                         1234.5},
                        {"12\xE2\x80\xAF"
                         "345\xE2\x80\xAF"
                         "678,90",
                         12345678.9},
                        {"\xE2\x80\xAF-60,00", -1.0},
                        {"60\xC2\xA0\xC2\xA0,5", 60.5},
                        {"+5€", 5.0},
                        {"inf", -1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_DOUBLE_EQ(tx::parse_amount_cell(c.cell), c.expected);
  }
}

// Six of the eight rows are payments: one unique, one ambiguous, one unmatched and three invalid.
// The type is compared without regard to case but as a whole, so "PAIEMENT" counts and "Paiement
// CB" is skipped.
TEST_F(TransactionImport, ScanClassifiesEveryPaymentAndFoldsNamesAlike) {
  // With both columns NULL, the candidate listed below must still show "unpaid" and an empty
  // status rather than JSON nulls.
  exec("UPDATE session SET payment_status = NULL, status = NULL WHERE id = " + std::to_string(s2_));
  auto r = scan(kBank);
  ASSERT_TRUE(r.ok) << r.value.dump();
  const auto& v = r.value;
  EXPECT_EQ(v["total_rows"], 8);
  EXPECT_EQ(v["payment_rows"], 6);
  EXPECT_EQ(v["skipped_type_rows"], 2);
  EXPECT_EQ(v["unique_matches"], 1);
  EXPECT_EQ(v["ambiguous_matches"], 1);
  EXPECT_EQ(v["unmatched_rows"], 1);
  // The impossible date 31/02, the amount -12,00 and the record that ends before its amount.
  EXPECT_EQ(v["invalid_rows"], 3);
  // Every data row is listed, the other types too, each counted once.
  const auto& rows = v["rows"];
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0]["match_status"], "unique");  // stored "Élodie MARCHAND", file "élodie marchand"
  EXPECT_EQ(rows[0]["matched_session_id"], s1_);
  EXPECT_EQ(rows[0]["amount"], 60.0);
  // The seeded tariffs include none of 60, so importing this row would create one.
  EXPECT_EQ(rows[0]["tariff_will_create"], true);
  EXPECT_EQ(rows[1]["match_status"], "skipped");
  EXPECT_EQ(rows[1]["reason"], "Not a payment: Virement");
  // Index 2 is row 4, since the index starts at 0 and the header takes row 1.
  EXPECT_EQ(rows[2]["row_num"], 4);
  EXPECT_EQ(rows[2]["match_status"], "ambiguous");
  // The file says "Durand Paul" and the vault "Paul DURAND": the name matches with its two parts
  // swapped as well.
  EXPECT_EQ(rows[2]["candidate_sessions"][0], json({{"session_id", s2_},
                                                    {"patient_display_name", "Paul DURAND"},
                                                    {"date_start", "2024-03-07T09h00"},
                                                    {"status", ""},
                                                    {"payment_status", "unpaid"}}));
  EXPECT_EQ(rows[3]["reason"], "Invalid date format");
  // A date that cannot be read is returned as typed, and the amount is reported as 0.0 although
  // its cell says 60.
  EXPECT_EQ(rows[3]["date"], "31/02/2024");
  EXPECT_EQ(rows[3]["amount"], 0.0);
  EXPECT_EQ(rows[4]["reason"], "Patient not found");
  // A readable date comes back as a plain day, its time dropped, even when the patient is unknown.
  EXPECT_EQ(rows[4]["date"], "2024-03-08");
  EXPECT_EQ(rows[5]["reason"], "Negative amount '-12,00': a refund marks no session paid");
  EXPECT_EQ(rows[5]["amount"], 0.0);
  // This record has no patient or amount either, yet it is skipped, not invalid: the type is
  // judged first.
  EXPECT_EQ(rows[6]["reason"], "Not a payment: Paiement CB");
  // Cells missing at the end of a short record read as empty, hence the empty quotes in the
  // reason.
  EXPECT_EQ(rows[7]["reason"], "Invalid amount '': expected XX,XX");
  EXPECT_EQ(rows[7]["row_num"], 9);
}

// A month's bank file as Excel writes it in France, every row landing in exactly one figure:
// refunds, an unreadable amount, a line given twice, payments over the largest tariff, short years.
TEST_F(TransactionImport, EveryRowIsListedOnceAndRefusedRowsSayWhy) {
  // Three sessions on three different days, so a valid payment here has exactly one candidate and
  // no resolution is needed.
  const auto lea = add_patient("Léa", "LEFÈVRE");
  const auto s_lea = add_session(lea, "2026-12-08T10h00");
  const auto s_big = add_session(lea, "2026-12-09T10h00");
  const auto s_max = add_session(lea, "2026-12-10T10h00");
  // Each trailing comment gives the row number that the replies use. Literals are broken after an
  // escape where a digit follows, since the digit would otherwise join the escape.
  const std::string csv =
      "Date;Type;Patient;Agenda;Montant\r\n"
      "08/12/26;Paiement;Léa Lefèvre;Cabinet;60,00\r\n"        // 2: short year, day first
      "08/12/26;Paiement;Léa Lefèvre;Cabinet;60\r\n"           // 3: the same line again
      "08/12/26;Remboursement;Léa Lefèvre;Cabinet;-60,00\r\n"  // 4: another type
      "08/12/26;Paiement;Léa Lefèvre;Cabinet;\xE2\x88\x92"
      "60,00\r\n"                                           // 5: a refund, U+2212
      "08/12/26;Paiement;Léa Lefèvre;Cabinet;soixante\r\n"  // 6: unreadable amount
      "09/12/26;Paiement;Léa Lefèvre;Cabinet;1\xC2\xA0"
      "055,50\xC2\xA0\xE2\x82\xAC\r\n"  // 7: over 1000 EUR
      "10/12/2026;Paiement;Léa Lefèvre;Cabinet;1\xC2\xA0"
      "000,00 \xE2\x82\xAC\r\n"                        // 8: the largest tariff
      "13/25/26;Paiement;Léa Lefèvre;Cabinet;60\r\n";  // 9: no such day
  auto r = scan(csv);
  ASSERT_TRUE(r.ok) << r.value.dump();
  const auto& v = r.value;
  EXPECT_EQ(v["total_rows"], 8);
  EXPECT_EQ(v["rows"].size(), 8u);
  EXPECT_EQ(v["skipped_type_rows"], 1);
  // Rows 2 and 8. The invalid ones are 3, 5, 6, 7 and 9, and row 4 is skipped for its type.
  EXPECT_EQ(v["unique_matches"], 2);
  EXPECT_EQ(v["invalid_rows"], 5);
  // The five figures have to add up to the number of data rows: a row counted twice or in no
  // figure breaks the sum.
  EXPECT_EQ(v["unique_matches"].get<int>() + v["ambiguous_matches"].get<int>() + v["unmatched_rows"].get<int>() +
                v["invalid_rows"].get<int>() + v["skipped_type_rows"].get<int>(),
            8);
  std::vector<std::string> reasons;
  for (const auto& row : v["rows"]) reasons.push_back(row["reason"].is_null() ? "-" : row["reason"].get<std::string>());
  // Row 3 writes 60 where row 2 writes 60,00, so duplicates are found on the values read and not
  // on the raw text. The limit itself is allowed: 1000,00 passes and 1055,50 does not.
  EXPECT_EQ(reasons, (std::vector<std::string>{"-", "Duplicate of row 2", "Not a payment: Remboursement",
                                               "Negative amount '\xE2\x88\x92"
                                               "60,00': a refund marks no session paid",
                                               "Invalid amount 'soixante': expected XX,XX",
                                               "Amount 1055.50 EUR is above the largest tariff, 1000 EUR", "-",
                                               "Invalid date format"}));
  EXPECT_EQ(v["rows"][0]["date"], "2026-12-08");
  EXPECT_EQ(v["rows"][7]["date"], "13/25/26");  // refused: shown as typed
  // A refused amount announces no tariff, so the user is not asked to accept one that the import
  // would not make.
  EXPECT_EQ(v["rows"][5]["tariff_will_create"], false);
  EXPECT_EQ(v["rows"][6]["tariff_will_create"], true);

  auto done = import(csv, json::array());
  ASSERT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(done.value["updated_sessions"], 2);
  // One for 60 and one for 1000, the amounts of the two accepted payments.
  EXPECT_EQ(done.value["created_tariffs"], 2);
  EXPECT_EQ(done.value["error_rows"], 5);
  EXPECT_EQ(done.value["errors"][0]["reason"], "Duplicate of row 2");
  EXPECT_EQ(done.value["errors"][0]["row_num"], 3);
  EXPECT_EQ(
      text("SELECT payment_status || '|' || tariff_amount_minor FROM session WHERE id = " + std::to_string(s_lea)),
      "paid|6000");
  // Its only payment was the one above the limit, so the session stays as it was.
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s_big)), "unpaid");
  EXPECT_EQ(
      text("SELECT payment_status || '|' || tariff_amount_minor FROM session WHERE id = " + std::to_string(s_max)),
      "paid|100000");
}

// Dates are tested through the whole parser, so a refused date still yields a row, with an empty
// date.
TEST(TransactionCsv, DateCells) {
  struct Case {
    const char* cell;
    const char* expected;  // "" when refused
  };
  // With a two-digit year the day comes first and nothing else is tried, so "12/25/26" is refused.
  // With four digits "03/25/2024" falls back to month first. Years of one or three digits are
  // refused.
  const Case cases[] = {{"08/12/26", "2026-12-08"},
                        {"8/12/26", "2026-12-08"},
                        {"08.12.26", "2026-12-08"},
                        {"08-12-26", "2026-12-08"},
                        {"08/12/2026", "2026-12-08"},
                        {"08/12/26 10:00", "2026-12-08"},
                        {"12/25/26", ""},
                        {"31/02/26", ""},
                        {"08/12/126", ""},
                        {"08/12/6", ""},
                        {"2026-12-08", "2026-12-08"},
                        {"03/25/2024", "2024-03-25"},
                        {"08/12", ""},
                        {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // The other cells stay valid and constant, so the date cell alone decides the outcome.
    auto rows = tx::parse_transaction_csv(std::string("Date;Type;Patient;Montant\n") + c.cell + ";Paiement;A B;60\n");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].date, c.expected);
  }
}

// Both imports refuse a file over 20 MB before reading it; one of exactly 20 MB is read.
TEST(ImportFiles, AreBoundedInSize) {
  namespace dl = tolvarek_desktop::services::doctolib_import;
  const std::string head = "Date;Type;Patient;Montant\n";
  // Pads the header with blanks to exactly the limit. The padding forms the single record counted
  // below.
  std::string at_limit = head + std::string(tolvarek_desktop::services::imports::kMaxImportBytes - head.size(), ' ');
  auto read = tx::parse_transaction_csv(at_limit);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read.value().size(), 1u);
  // One byte more gives 20 * 1024 * 1024 + 1 = 20971521, the figure quoted in both refusals.
  at_limit.push_back(' ');
  auto refused = tx::parse_transaction_csv(at_limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Validation error: File too large: 20971521 bytes, the limit is 20 MB");
  auto doctolib = dl::parse_doctolib_csv(at_limit);
  ASSERT_FALSE(doctolib);
  EXPECT_EQ(doctolib.error().display(), "Validation error: File too large: 20971521 bytes, the limit is 20 MB");
}

// Row 4 is ambiguous and resolved to the invoiced session, so this run covers a payment on a
// pending session and one on a billed session together.
TEST_F(TransactionImport, ImportMarksPaidCreatesOneTariffAndKeepsBilledPrices) {
  auto r = import(kBank, json::array({{{"row_num", 4}, {"session_id", s3_}}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["processed_rows"], 6);
  EXPECT_EQ(r.value["updated_sessions"], 2);
  // Rows 2 and 4 both pay 60 and share one new tariff.
  EXPECT_EQ(r.value["created_tariffs"], 1);
  EXPECT_EQ(r.value["unmatched_rows"], 1);
  EXPECT_EQ(r.value["ambiguous_rows"], 0);
  // The three invalid rows and the unmatched one, which is counted under unmatched_rows as well.
  EXPECT_EQ(r.value["error_rows"], 4);
  EXPECT_EQ(r.value["errors"][0], json({{"row_num", 5},
                                        {"reason", "Invalid date format"},
                                        {"patient_name", "Paul Durand"},
                                        {"date", "31/02/2024"},
                                        {"amount", 0.0}}));
  // The created tariff is whole: both amounts, currency, a first price-history row.
  EXPECT_EQ(text("SELECT label || '|' || amount_minor || '|' || currency FROM tariff WHERE label LIKE 'Import%'"),
            "Import transaction 60.00€|6000|EUR");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff_price_history h JOIN tariff t ON t.id = h.tariff_id "
                   "WHERE t.label LIKE 'Import%'"),
            1);
  EXPECT_EQ(text("SELECT payment_status || '|' || tariff_amount_minor FROM session WHERE id = " + std::to_string(s1_)),
            "paid|6000");
  // The invoiced session is paid but keeps the tariff it was billed with.
  EXPECT_EQ(text("SELECT payment_status || '|' || tariff_amount_minor FROM session WHERE id = " + std::to_string(s3_)),
            "paid|5000");
  // The candidate that was not chosen for row 4 stays unpaid.
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s2_)), "unpaid");
}

// Declining the tariffs the scan would create leaves the payments of those amounts unapplied; a
// payment whose amount a tariff has is applied all the same.
TEST_F(TransactionImport, DeclinedTariffsAreNotCreatedAndTheirPaymentsNotApplied) {
  // The seeded tariff "Ancien" costs 50 and nothing costs 60, so declining new tariffs stops the
  // first row and lets the second through.
  const std::string csv =
      "Date;Type;Patient;Agenda;Montant\r\n"
      "05/03/2024;Paiement;Élodie Marchand;;60\r\n"
      "08/03/2024;Paiement;Paul Durand;;50\r\n";
  // Built by hand because the import helper does not send create_tariffs. Without that key, as the
  // other tests show, tariffs are created.
  auto r = call("transaction_import_csv",
                {{"input", {{"csv_content", csv}, {"resolutions", json::array()}, {"create_tariffs", false}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["updated_sessions"], 1);
  EXPECT_EQ(r.value["created_tariffs"], 0);
  EXPECT_EQ(r.value["error_rows"], 1);
  // Unlike a row with an unreadable cell, this one was fully read, so its error carries the
  // normalised date and the real amount.
  EXPECT_EQ(r.value["errors"][0], json({{"row_num", 2},
                                        {"reason", "Tariff creation declined"},
                                        {"patient_name", "Élodie Marchand"},
                                        {"date", "2024-03-05"},
                                        {"amount", 60.0}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff WHERE label LIKE 'Import%'"), 0);
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s1_)), "unpaid");
  // Found by its date, since SetUp keeps no id for this session.
  EXPECT_EQ(text("SELECT payment_status || '|' || tariff_amount_minor FROM session WHERE date_start = "
                 "'2024-03-08T09h00'"),
            "paid|5000");
}

// A resolution is accepted only if its session is among the candidates found for that row. This
// keeps a wrong id from marking another patient's session as paid.
TEST_F(TransactionImport, ResolutionsAreCheckedAgainstTheCandidates) {
  auto unresolved = import(kBank, json::array());
  EXPECT_EQ(unresolved.value["ambiguous_rows"], 1);
  EXPECT_EQ(unresolved.value["errors"][0]["reason"], "Ambiguous row unresolved (please select a session)");
  // Row 4 is answered with the other patient's session, and row 2, which needs no answer, with a
  // session that is not its match.
  auto stranger =
      import(kBank, json::array({{{"row_num", 4}, {"session_id", s1_}}, {{"row_num", 2}, {"session_id", s2_}}}));
  ASSERT_TRUE(stranger.ok);
  // An answered row no longer counts as ambiguous, even when the answer is refused: it becomes an
  // error instead.
  EXPECT_EQ(stranger.value["ambiguous_rows"], 0);
  EXPECT_EQ(stranger.value["errors"][0]["reason"], "Selected session is not a valid candidate");
  // The resolution of the unique row 2 is never read.
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s2_)), "unpaid");
}

TEST_F(TransactionImport, AnSqlFailureUndoesTheWholeImport) {
  // The trigger fails the update for row 4 alone. Row 2 comes earlier in the file and needs a new
  // tariff, so finding no paid session and no tariff afterwards shows that everything was rolled
  // back together.
  exec("CREATE TRIGGER no_pay BEFORE UPDATE ON session WHEN NEW.id = " + std::to_string(s3_) +
       " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = import(kBank, json::array({{{"row_num", 4}, {"session_id", s3_}}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Database error: refused");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE payment_status = 'paid'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff WHERE label LIKE 'Import%'"), 0);
}

// The refusal names the first column that is missing, looked for in the order date, type, amount,
// and lists the header names accepted for it.
TEST_F(TransactionImport, RefusalsArePlainTexts) {
  EXPECT_EQ(scan("").value, "Validation error: Required CSV column not found. Expected one of: date");
  EXPECT_EQ(scan("Date;Patient;Montant\n").value,
            "Validation error: Required CSV column not found. Expected one of: type");
  EXPECT_EQ(import("Date;Type;Patient\n", json::array()).value,
            "Validation error: Required CSV column not found. Expected one of: montant, amount");
  // Locked last because the checks above need an open vault. The CSV is valid this time, so the
  // refusal can come from the lock alone.
  state_->lock();
  EXPECT_EQ(scan(kBank).value, "Unauthorized: [require_unlocked_database] unauthorized");
  EXPECT_EQ(import(kBank, json::array()).value, "Unauthorized: [require_unlocked_database] unauthorized");
}

// A payment marks a billed session paid, invoiced or already settled alike, without touching the
// tariff, amounts and currency its bill was made from; a session not yet billed takes the
// payment's tariff.
TEST_F(TransactionImport, ABilledSessionKeepsWhatItWasBilledWith) {
  // A second tariff named like the seeded one but with its own id, so the currency update below
  // reaches these three sessions and no others.
  const auto old = add_tariff("Ancien", 50);
  const struct {
    const char* billing;
    const char* day;
    const char* after;  // tariff, amount, minor units, currency
  } cases[] = {
      {"invoiced", "20", "Ancien|50|5000|CHF"},
      {"paid", "21", "Ancien|50|5000|CHF"},
      {"pending", "22", "Import transaction 60.00€|60|6000|EUR"},
  };
  std::string csv = "Date;Type;Patient;Agenda;Montant\r\n";
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    // Each session gets a day of its own and a CSV line for that day, so every payment matches
    // exactly one session.
    ids.push_back(add_session(elodie_, std::string("2024-03-") + c.day + "T10h00", c.billing, old));
    csv += std::string(c.day) + "/03/2024;Paiement;Élodie Marchand;;60\r\n";
  }
  // CHF differs from the EUR of the payment's tariff, which makes an overwritten currency visible.
  exec("UPDATE session SET currency = 'CHF' WHERE tariff_id = " + std::to_string(old));
  auto r = import(csv, json::array());
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["updated_sessions"], 3) << r.value.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Joins through tariff_id, so the label shows which tariff the session points to now, beside
    // the amounts stored on the session itself.
    EXPECT_EQ(text("SELECT t.label || '|' || s.tariff_amount || '|' || s.tariff_amount_minor || '|' || s.currency "
                   "FROM session s JOIN tariff t ON t.id = s.tariff_id WHERE s.id = " +
                   std::to_string(ids[i])),
              cases[i].after)
        << cases[i].billing;
    EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(ids[i])), "paid")
        << cases[i].billing;
  }
}

// A bank's own statement layout, its account lines first: refused by the first column it lacks.
TEST_F(TransactionImport, ABanksOwnLayoutIsRefused) {
  // The account line stands where the header is expected, so no date column is found, and "Date
  // opération" further down does not make up for it.
  const std::string statement =
      "Compte courant;FR76 3000 4000 0500 0012 3456 789\r\n"
      "\r\n"
      "Date opération;Libellé;Débit;Crédit\r\n"
      "08/12/2026;VIR SEPA MME LEFEVRE;;60,00\r\n";
  EXPECT_EQ(scan(statement).value, "Validation error: Required CSV column not found. Expected one of: date");
}

}  // namespace
