/*
 * Pins the JSON form of the scan and import records: which texts read, the exact message for each
 * text that doesn't, and the exact reply text for the output records. Input tables pair a JSON
 * text with its expected message, where an empty message stands for a text that reads. Outputs are
 * built in memory, written once and compared as whole strings, so key order and null handling
 * count too. The tests share only a constant JSON fragment and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/doctolib_import.h"
#include "types/record_test_support.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_text;
using tolvarek_types::testing::shape_of;

// Holds six of the seven import keys without the outer braces or a trailing comma. Each case adds
// the braces and its own tail, so it can leave out resolutions, spoil it, or repeat an earlier
// key. In a raw string the \n stays a two-character JSON escape that the parser decodes.
const std::string kImport =
    R"("csv_content":"a;b\n","honored_tariff_id":1,"no_show_tariff_id":2,"cancelled_tariff_id":3,)"
    R"("mark_honored_as_paid":true,"upcoming_status_action":"skip")";

}  // namespace

// Every row is the message for an empty array, which carries both the record name and its field
// count, so adding, removing or renaming on one side fails here. A record with one field must say
// "1 element", not "1 elements".
TEST(DoctolibImportRecordsJson, NamesAndFieldCounts) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {shape_of<DoctolibScanInput>(), "struct DoctolibScanInput with 1 element"},
      {shape_of<DoctolibScanOutput>(), "struct DoctolibScanOutput with 11 elements"},
      {shape_of<DoctolibPatientConflict>(), "struct DoctolibPatientConflict with 15 elements"},
      {shape_of<DoctolibPatientResolution>(), "struct DoctolibPatientResolution with 5 elements"},
      {shape_of<DoctolibImportInput>(), "struct DoctolibImportInput with 7 elements"},
      {shape_of<DoctolibImportOutput>(), "struct DoctolibImportOutput with 8 elements"},
      {shape_of<DoctolibImportRowError>(), "struct DoctolibImportRowError with 4 elements"},
  };
  for (const auto& [found, expected] : table) EXPECT_EQ(found, "invalid length 0, expected " + expected);
}

TEST(DoctolibImportRecordsJson, InputReading) {
  // An array with too many entries gets a message without the record name, unlike a value of the
  // wrong kind, which names the struct.
  expect_reading<DoctolibScanInput>({
      {R"({"csv_content":""})", ""},
      {R"({})", "missing field `csv_content`"},
      {R"({"csv_content":null})", "invalid type: null, expected a string"},
      {R"(["x"])", ""},
      {R"(["x","y"])", "invalid length 2, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct DoctolibScanInput"},
  });
  // The fragment already holds honored_tariff_id as 1, so the case that appends it as "1" expects
  // an error only because the later copy of a repeated key is the one read. Errors inside
  // resolutions come out without an index or path. An entry given as an array needs all five
  // positions, while an object may leave out the optional keys.
  expect_reading<DoctolibImportInput>({
      {"{" + kImport + R"(,"resolutions":[]})", ""},
      {"{" + kImport + "}", "missing field `resolutions`"},
      {"{" + kImport + R"(,"resolutions":null})", "invalid type: null, expected a sequence"},
      {"{" + kImport + R"(,"honored_tariff_id":"1","resolutions":[]})", "invalid type: string \"1\", expected i64"},
      {"{" + kImport + R"(,"mark_honored_as_paid":"true","resolutions":[]})",
       "invalid type: string \"true\", expected a boolean"},
      {"{" + kImport + R"(,"resolutions":[{"csv_patient_id":"dl-1"}]})", "missing field `action`"},
      {"{" + kImport + R"(,"resolutions":[{"action":"merge"}]})", "missing field `csv_patient_id`"},
      {"{" + kImport + R"(,"resolutions":[{"csv_patient_id":"dl-1","action":"merge","existing_patient_id":"9"}]})",
       "invalid type: string \"9\", expected i64"},
      {"{" + kImport + R"(,"resolutions":["dl-1"]})",
       "invalid type: string \"dl-1\", expected struct DoctolibPatientResolution"},
      {"{" + kImport + R"(,"resolutions":[["dl-1","merge"]]})",
       "invalid length 2, expected struct DoctolibPatientResolution with 5 elements"},
      {R"({"csv_content":"x"})", "missing field `honored_tariff_id`"},
      {R"(["x",1,2,3,true,"skip",[]])", ""},
      {R"(["x",1,2,3,true,"skip"])", "invalid length 6, expected struct DoctolibImportInput with 7 elements"},
      {R"(42)", "invalid type: integer `42`, expected struct DoctolibImportInput"},
  });
  // Null and absent both read for data_source, existing_patient_id and merge_kind; only the first
  // two keys are required.
  expect_reading<DoctolibPatientResolution>({
      {R"({"csv_patient_id":"dl-1","action":"create_new"})", ""},
      {R"({"csv_patient_id":"dl-1","action":"merge","data_source":null,"existing_patient_id":null,"merge_kind":null})",
       ""},
      {R"({"action":"merge"})", "missing field `csv_patient_id`"},
      {R"(false)", "invalid type: boolean `false`, expected struct DoctolibPatientResolution"},
  });

  // The second entry leaves out the optional keys that the first one fills, so values carried over
  // from one entry to the next would show.
  const auto in = read_text<DoctolibImportInput>(
      "{" + kImport +
      R"(,"resolutions":[{"csv_patient_id":"dl-1","action":"merge","data_source":"tolvaerk",)"
      R"("existing_patient_id":9,"merge_kind":"auto"},{"csv_patient_id":"dl-2","action":"create_new"}]})");
  EXPECT_EQ(in.csv_content, "a;b\n");
  EXPECT_EQ(in.cancelled_tariff_id, 3);
  EXPECT_TRUE(in.mark_honored_as_paid);
  // ASSERT ends the test on a wrong size, before entries 0 and 1 are indexed.
  ASSERT_EQ(in.resolutions.size(), 2u);
  // An optional equals a plain value only when it holds one, so this also proves the field is
  // present.
  EXPECT_EQ(in.resolutions[0].existing_patient_id, 9);
  EXPECT_EQ(in.resolutions[0].merge_kind, "auto");
  EXPECT_EQ(in.resolutions[1].action, "create_new");
  EXPECT_FALSE(in.resolutions[1].data_source.has_value());
  EXPECT_FALSE(in.resolutions[1].existing_patient_id.has_value());
  EXPECT_FALSE(in.resolutions[1].merge_kind.has_value());
}

TEST(DoctolibImportRecordsJson, OutputsGolden) {
  // The five trailing counters are all different, 9, 2, 1, 4 and 3, so two swapped fields would
  // change the text.
  EXPECT_EQ(to_json_text(DoctolibScanOutput{12, {}, 0, {}, 0, {}, 9, 2, 1, 4, 3}),
            R"({"total_rows":12,"agendas":[],"upcoming_rows":0,"conflicts":[],"future_rows":0,"errors":[],)"
            R"("completed_rows":9,"no_show_rows":2,"cancelled_rows":1,"already_imported_rows":4,"deleted_rows":3})");
  // Values are matched by position, so a new or moved field in the struct shifts them. The three
  // empty optionals land on csv_email, existing_birth_date and existing_phone.
  DoctolibPatientConflict c{"dl-1",   "Lou",        "Martin", "1990-02-03", std::nullopt, "0601", 9,   "Louise",
                            "Martin", std::nullopt, "l@m.fr", std::nullopt, true,         false,  true};
  // Only six values are given; the five counters after errors are left to their defaults and must
  // print as 0.
  EXPECT_EQ(
      to_json_text(DoctolibScanOutput{
          3, {"Dr Dubois", "Visio"}, 1, {c}, 2, {{2, "Unknown status: Reporté", "Lou Martin", "05/03/2024"}}}),
      R"({"total_rows":3,"agendas":["Dr Dubois","Visio"],"upcoming_rows":1,"conflicts":[{"csv_patient_id":"dl-1",)"
      R"("csv_first_name":"Lou","csv_last_name":"Martin","csv_birth_date":"1990-02-03","csv_email":null,)"
      R"("csv_phone":"0601","existing_patient_id":9,"existing_first_name":"Louise","existing_last_name":"Martin",)"
      R"("existing_birth_date":null,"existing_email":"l@m.fr","existing_phone":null,"has_data_conflict":true,)"
      R"("auto_merge":false,"matched_by_doctolib_id":true}],"future_rows":2,"errors":[{"row_num":2,)"
      R"("reason":"Unknown status: Reporté","patient_name":"Lou Martin","date":"05/03/2024"}],)"
      R"("completed_rows":0,"no_show_rows":0,"cancelled_rows":0,"already_imported_rows":0,"deleted_rows":0})");
  // The row error has no date, and its key must still be written, with null.
  EXPECT_EQ(
      to_json_text(DoctolibImportOutput{4, 2, 1, 1, 1, {{3, "date illisible", "Lou Martin", std::nullopt}}, 1, 0}),
      R"({"total_rows":4,"inserted_rows":2,"skipped_rows":1,"error_rows":1,"patients_created":1,)"
      R"("errors":[{"row_num":3,"reason":"date illisible","patient_name":"Lou Martin","date":null}],)"
      R"("already_imported_rows":1,"deleted_rows":0})");
  // An empty error list prints as [] rather than null, and zero counters stay in the text.
  EXPECT_EQ(to_json_text(DoctolibImportOutput{}),
            R"({"total_rows":0,"inserted_rows":0,"skipped_rows":0,"error_rows":0,"patients_created":0,"errors":[],)"
            R"("already_imported_rows":0,"deleted_rows":0})");
}
