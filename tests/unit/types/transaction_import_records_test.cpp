/*
 * Covers the JSON of the two steps of a transaction import: scanning a CSV text, which reports the
 * possible sessions for each row, and importing it with the chosen resolutions. The input tests
 * compare the reader's messages, also for records nested in a list, and then look at the values
 * read. The output tests write filled records and compare the complete text. No CSV is parsed
 * here; csv_content is just a string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/record_test_support.h"
#include "types/transaction_import.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_text;
using tolvarek_types::testing::shape_of;

}  // namespace

// Names and counts come from the error for an empty array. TransactionScanInput has a single
// field, so its message must say "1 element" in the singular.
TEST(TransactionImportRecordsJson, NamesAndFieldCounts) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {shape_of<TransactionScanInput>(), "struct TransactionScanInput with 1 element"},
      {shape_of<TransactionScanOutput>(), "struct TransactionScanOutput with 8 elements"},
      {shape_of<TransactionScanRow>(), "struct TransactionScanRow with 11 elements"},
      {shape_of<TransactionCandidateSession>(), "struct TransactionCandidateSession with 5 elements"},
      {shape_of<TransactionResolutionInput>(), "struct TransactionResolutionInput with 2 elements"},
      {shape_of<TransactionImportInput>(), "struct TransactionImportInput with 3 elements"},
      {shape_of<TransactionImportOutput>(), "struct TransactionImportOutput with 7 elements"},
      {shape_of<TransactionImportRowError>(), "struct TransactionImportRowError with 5 elements"},
  };
  // The start of the message is the same for the whole table and is added here instead of in each
  // row.
  for (const auto& [found, expected] : table) EXPECT_EQ(found, "invalid length 0, expected " + expected);
}

TEST(TransactionImportRecordsJson, InputReading) {
  // With only a key the record does not know, the message is about the missing csv_content and not
  // about the unknown key.
  expect_reading<TransactionScanInput>({
      {R"({"csv_content":"date;montant\n"})", ""},
      {R"({"content":"x"})", "missing field `csv_content`"},
      {R"([])", "invalid length 0, expected struct TransactionScanInput with 1 element"},
      {R"(null)", "invalid type: null, expected struct TransactionScanInput"},
  });
  // An error inside a resolution is reported with the same words as at the top level, with no row
  // index or path. A resolution may be an object or an array of two values. create_tariffs may be
  // absent or null in the object form, but the array form needs its third place filled, with null
  // if nothing else. An empty resolutions list is accepted, a missing one is not.
  expect_reading<TransactionImportInput>({
      {R"({"csv_content":"x","resolutions":[]})", ""},
      {R"({"csv_content":"x"})", "missing field `resolutions`"},
      {R"({"resolutions":[]})", "missing field `csv_content`"},
      {R"({"csv_content":"x","resolutions":[{"row_num":3,"session_id":12}]})", ""},
      {R"({"csv_content":"x","resolutions":[{"row_num":-1,"session_id":12}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"csv_content":"x","resolutions":[{"row_num":3}]})", "missing field `session_id`"},
      {R"({"csv_content":"x","resolutions":[{"row_num":3.0,"session_id":12}]})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"csv_content":"x","resolutions":[[3]]})",
       "invalid length 1, expected struct TransactionResolutionInput with 2 elements"},
      {R"({"csv_content":"x","resolutions":[7]})",
       "invalid type: integer `7`, expected struct TransactionResolutionInput"},
      {R"(["x",[[3,12]],null])", ""},
      {R"(["x",[[3,12]],false])", ""},
      {R"(["x"])", "invalid length 1, expected struct TransactionImportInput with 3 elements"},
      {R"({"csv_content":"x","resolutions":[],"create_tariffs":false})", ""},
      {R"({"csv_content":"x","resolutions":[],"create_tariffs":null})", ""},
      {R"({"csv_content":"x","resolutions":[],"create_tariffs":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct TransactionImportInput"},
  });
  // 18446744073709551615 is the largest u64 and must survive without passing through a signed or
  // floating point number. session_id is signed, so -4 reads; whether such a session exists is not
  // the reader's concern. The list mixes an object and an array to show that each element is read
  // on its own.
  const auto in = read_text<TransactionImportInput>(
      R"({"csv_content":"x","resolutions":[{"row_num":18446744073709551615,"session_id":-4},[2,5]]})");
  // ASSERT stops the test on a wrong size, because the lines below index the vector and would read
  // past its end.
  ASSERT_EQ(in.resolutions.size(), 2u);
  EXPECT_EQ(in.resolutions[0].row_num, 18446744073709551615u);
  EXPECT_EQ(in.resolutions[0].session_id, -4);
  EXPECT_EQ(in.resolutions[1].row_num, 2u);
  EXPECT_EQ(in.resolutions[1].session_id, 5);
}

TEST(TransactionImportRecordsJson, OutputsGolden) {
  // Two sessions fit this payment, so both are listed as candidates and matched_session_id stays
  // empty.
  TransactionScanRow ambiguous{4,
                               "2026-03-04",
                               "Lou Martin",
                               60.0,
                               "ambiguous",
                               "2 séances ce jour",
                               {{12, "Lou Martin", "2026-03-04T09h00", "completed", "unpaid"},
                                {13, "Lou Martin", "2026-03-04T17h00", "to_do", "unpaid"}},
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               true};
  // With one candidate, matched_session_id repeats its id, 14. The tariff is already known, so its
  // id and label are set and tariff_will_create is false, the reverse of the ambiguous row.
  TransactionScanRow unique{5,
                            "2026-03-05",
                            "Ana Roy",
                            65.5,
                            "unique",
                            std::nullopt,
                            {{14, "Ana Roy", "2026-03-05T10h00", "completed", "unpaid"}},
                            14,
                            2,
                            "Séance",
                            false};
  // The empty braces stand for the candidate list, which must come out as [] and not as null. The
  // three values after it are the empty optionals for the matched session, the tariff id and the
  // tariff label.
  TransactionScanRow unmatched{6,  "2026-03-06", "X",          1.0,          "unmatched", "aucune séance",
                               {}, std::nullopt, std::nullopt, std::nullopt, true};
  // The counts fit together: 3 payment rows + 2 skipped rows + 0 invalid = 5 in total, and 1
  // unique + 1 ambiguous + 1 unmatched = 3 payments. They are filled in by hand, so a change to
  // the rows above does not update them. Only the three payments appear under rows, in vector
  // order.
  EXPECT_EQ(to_json_text(TransactionScanOutput{5, 3, 2, 0, 1, 1, 1, {ambiguous, unique, unmatched}}),
            R"({"total_rows":5,"payment_rows":3,"skipped_type_rows":2,"invalid_rows":0,"unique_matches":1,)"
            R"("ambiguous_matches":1,"unmatched_rows":1,"rows":[{"row_num":4,"date":"2026-03-04",)"
            R"("patient_name":"Lou Martin","amount":60.0,"match_status":"ambiguous","reason":"2 séances ce jour",)"
            R"("candidate_sessions":[{"session_id":12,"patient_display_name":"Lou Martin",)"
            R"("date_start":"2026-03-04T09h00","status":"completed","payment_status":"unpaid"},)"
            R"({"session_id":13,"patient_display_name":"Lou Martin","date_start":"2026-03-04T17h00","status":"to_do",)"
            R"("payment_status":"unpaid"}],"matched_session_id":null,"tariff_id":null,"tariff_label":null,)"
            R"("tariff_will_create":true},{"row_num":5,"date":"2026-03-05","patient_name":"Ana Roy","amount":65.5,)"
            R"("match_status":"unique","reason":null,"candidate_sessions":[{"session_id":14,)"
            R"("patient_display_name":"Ana Roy","date_start":"2026-03-05T10h00","status":"completed",)"
            R"("payment_status":"unpaid"}],"matched_session_id":14,"tariff_id":2,"tariff_label":"Séance",)"
            R"("tariff_will_create":false},{"row_num":6,"date":"2026-03-06","patient_name":"X","amount":1.0,)"
            R"("match_status":"unmatched","reason":"aucune séance","candidate_sessions":[],"matched_session_id":null,)"
            R"("tariff_id":null,"tariff_label":null,"tariff_will_create":true}]})");
  // The processed rows split into 1 updated, 1 unmatched, 0 ambiguous and 1 in error, 3 together.
  // The error keeps the patient and date of its row but has no amount, which is written as null
  // rather than 0.
  EXPECT_EQ(to_json_text(TransactionImportOutput{
                3, 1, 1, 0, 1, 1, {{7, "montant illisible", "Ana Roy", "2026-03-07", std::nullopt}}}),
            R"({"processed_rows":3,"updated_sessions":1,"unmatched_rows":1,"ambiguous_rows":0,"error_rows":1,)"
            R"("created_tariffs":1,"errors":[{"row_num":7,"reason":"montant illisible","patient_name":"Ana Roy",)"
            R"("date":"2026-03-07","amount":null}]})");
  // An import that did nothing still writes its seven keys, with zeros and an empty error list.
  EXPECT_EQ(to_json_text(TransactionImportOutput{}),
            R"({"processed_rows":0,"updated_sessions":0,"unmatched_rows":0,"ambiguous_rows":0,"error_rows":0,)"
            R"("created_tariffs":0,"errors":[]})");
}
