#include <gtest/gtest.h>

#include <string>

#include "imports/import_fixture.h"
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

class TransactionImport : public tolvarek_test::ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    elodie_ = add_patient("Élodie", "MARCHAND");
    paul_ = add_patient("Paul", "DURAND");
    s1_ = add_session(elodie_, "2024-03-05T10h00");
    s2_ = add_session(paul_, "2024-03-07T09h00");
    s3_ = add_session(paul_, "2024-03-07T17h30", "invoiced", add_tariff("Ancien", 50));
    add_session(paul_, "2024-03-08T09h00");
  }
  Reply scan(const std::string& csv) { return call("transaction_scan_csv", {{"input", {{"csv_content", csv}}}}); }
  Reply import(const std::string& csv, json resolutions) {
    return call("transaction_import_csv", {{"input", {{"csv_content", csv}, {"resolutions", resolutions}}}});
  }
  std::int64_t elodie_ = 0, paul_ = 0, s1_ = 0, s2_ = 0, s3_ = 0;
};

TEST(TransactionCsv, AmountCells) {
  struct Case {
    const char* cell;
    double expected;
  };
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

TEST_F(TransactionImport, ScanClassifiesEveryPaymentAndFoldsNamesAlike) {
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
  EXPECT_EQ(v["invalid_rows"], 3);
  const auto& rows = v["rows"];
  EXPECT_EQ(rows[0]["match_status"], "unique");  // stored "Élodie MARCHAND", file "élodie marchand"
  EXPECT_EQ(rows[0]["matched_session_id"], s1_);
  EXPECT_EQ(rows[0]["amount"], 60.0);
  EXPECT_EQ(rows[0]["tariff_will_create"], true);
  EXPECT_EQ(rows[1]["row_num"], 4);
  EXPECT_EQ(rows[1]["match_status"], "ambiguous");
  EXPECT_EQ(rows[1]["candidate_sessions"][0], json({{"session_id", s2_},
                                                    {"patient_display_name", "Paul DURAND"},
                                                    {"date_start", "2024-03-07T09h00"},
                                                    {"status", ""},
                                                    {"payment_status", "unpaid"}}));
  EXPECT_EQ(rows[2]["reason"], "Invalid date format");
  EXPECT_EQ(rows[2]["date"], "31/02/2024");
  EXPECT_EQ(rows[2]["amount"], 0.0);
  EXPECT_EQ(rows[3]["reason"], "Patient not found");
  EXPECT_EQ(rows[3]["date"], "2024-03-08");
  EXPECT_EQ(rows[4]["reason"], "Invalid amount '-12,00': expected XX,XX");
  EXPECT_EQ(rows[5]["reason"], "Invalid amount '': expected XX,XX");
  EXPECT_EQ(rows[5]["row_num"], 9);
}

TEST_F(TransactionImport, ImportMarksPaidCreatesOneTariffAndKeepsBilledPrices) {
  auto r = import(kBank, json::array({{{"row_num", 4}, {"session_id", s3_}}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["processed_rows"], 6);
  EXPECT_EQ(r.value["updated_sessions"], 2);
  EXPECT_EQ(r.value["created_tariffs"], 1);
  EXPECT_EQ(r.value["unmatched_rows"], 1);
  EXPECT_EQ(r.value["ambiguous_rows"], 0);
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
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s2_)), "unpaid");
}

// Declining the tariffs the scan would create leaves the payments of those amounts unapplied; a
// payment whose amount a tariff has is applied all the same.
TEST_F(TransactionImport, DeclinedTariffsAreNotCreatedAndTheirPaymentsNotApplied) {
  const std::string csv =
      "Date;Type;Patient;Agenda;Montant\r\n"
      "05/03/2024;Paiement;Élodie Marchand;;60\r\n"
      "08/03/2024;Paiement;Paul Durand;;50\r\n";
  auto r = call("transaction_import_csv",
                {{"input", {{"csv_content", csv}, {"resolutions", json::array()}, {"create_tariffs", false}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["updated_sessions"], 1);
  EXPECT_EQ(r.value["created_tariffs"], 0);
  EXPECT_EQ(r.value["error_rows"], 1);
  EXPECT_EQ(r.value["errors"][0], json({{"row_num", 2},
                                        {"reason", "Tariff creation declined"},
                                        {"patient_name", "Élodie Marchand"},
                                        {"date", "2024-03-05"},
                                        {"amount", 60.0}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff WHERE label LIKE 'Import%'"), 0);
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s1_)), "unpaid");
  EXPECT_EQ(text("SELECT payment_status || '|' || tariff_amount_minor FROM session WHERE date_start = "
                 "'2024-03-08T09h00'"),
            "paid|5000");
}

TEST_F(TransactionImport, ResolutionsAreCheckedAgainstTheCandidates) {
  auto unresolved = import(kBank, json::array());
  EXPECT_EQ(unresolved.value["ambiguous_rows"], 1);
  EXPECT_EQ(unresolved.value["errors"][0]["reason"], "Ambiguous row unresolved (please select a session)");
  auto stranger =
      import(kBank, json::array({{{"row_num", 4}, {"session_id", s1_}}, {{"row_num", 2}, {"session_id", s2_}}}));
  ASSERT_TRUE(stranger.ok);
  EXPECT_EQ(stranger.value["ambiguous_rows"], 0);
  EXPECT_EQ(stranger.value["errors"][0]["reason"], "Selected session is not a valid candidate");
  // The resolution of the unique row 2 is never read.
  EXPECT_EQ(text("SELECT payment_status FROM session WHERE id = " + std::to_string(s2_)), "unpaid");
}

TEST_F(TransactionImport, AnSqlFailureUndoesTheWholeImport) {
  exec("CREATE TRIGGER no_pay BEFORE UPDATE ON session WHEN NEW.id = " + std::to_string(s3_) +
       " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = import(kBank, json::array({{{"row_num", 4}, {"session_id", s3_}}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Database error: refused");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE payment_status = 'paid'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff WHERE label LIKE 'Import%'"), 0);
}

TEST_F(TransactionImport, RefusalsArePlainTexts) {
  EXPECT_EQ(scan("").value, "Validation error: Required CSV column not found. Expected one of: date");
  EXPECT_EQ(scan("Date;Patient;Montant\n").value,
            "Validation error: Required CSV column not found. Expected one of: type");
  EXPECT_EQ(import("Date;Type;Patient\n", json::array()).value,
            "Validation error: Required CSV column not found. Expected one of: montant, amount");
  state_->lock();
  EXPECT_EQ(scan(kBank).value, "Unauthorized: [require_unlocked_database] unauthorized");
  EXPECT_EQ(import(kBank, json::array()).value, "Unauthorized: [require_unlocked_database] unauthorized");
}

}  // namespace
