/*
 * Pins the JSON names, key order and null handling of the global search records by comparing whole
 * texts. shape_of gets each record's name and field count from the error an empty array gives, and
 * to_json_text turns hand-filled records into text for the golden comparison. No state passes
 * between the two tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "types/record_test_support.h"
#include "types/search.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::shape_of;

}  // namespace

// An empty array is too short for these records, so the read fails and its message carries both
// name and count. A field added to a record changes the number here.
TEST(SearchRecordsJson, NamesAndFieldCounts) {
  EXPECT_EQ(shape_of<PatientHit>(), "invalid length 0, expected struct PatientHit with 5 elements");
  EXPECT_EQ(shape_of<NoteHit>(), "invalid length 0, expected struct NoteHit with 11 elements");
  EXPECT_EQ(shape_of<SearchGlobalResult>(), "invalid length 0, expected struct SearchGlobalResult with 2 elements");
}

TEST(SearchRecordsJson, Golden) {
  // A search without hits gives two empty arrays, not nulls or absent keys.
  EXPECT_EQ(to_json_text(SearchGlobalResult{}), R"({"patients":[],"notes":[]})");

  SearchGlobalResult found;
  found.patients = {PatientHit{3, "Élodie", "Martin", std::nullopt, std::nullopt},
                    PatientHit{4, "Eli", "Roy", "…élo…", "Lili"}};
  // The first hit gives 10 of the 11 values, so the last member starts empty and is written as
  // null. The second fills chunk_id and chunk_index and leaves match_source null instead.
  found.notes = {
      NoteHit{10, 3, "Élodie", "Martin", "2026-03-04T14h30", std::nullopt, std::nullopt, "parle de son travail", 1.0,
              "lexical"},
      NoteHit{11, 3, "Élodie", "Martin", "2026-03-11T14h30", 40, 2, "sommeil", 0.8123, std::nullopt, "Lodie"},
  };
  EXPECT_EQ(
      to_json_text(found),
      R"({"patients":[{"patient_id":3,"first_name":"Élodie","last_name":"Martin","snippet":null,)"
      R"("preferred_first_name":null},)"
      R"({"patient_id":4,"first_name":"Eli","last_name":"Roy","snippet":"…élo…","preferred_first_name":"Lili"}],)"
      R"("notes":[{"note_id":10,"patient_id":3,"patient_first_name":"Élodie","patient_last_name":"Martin",)"
      R"("session_date":"2026-03-04T14h30","chunk_id":null,"chunk_index":null,)"
      R"("snippet":"parle de son travail","score":1.0,"match_source":"lexical","patient_preferred_first_name":null},)"
      R"({"note_id":11,"patient_id":3,"patient_first_name":"Élodie","patient_last_name":"Martin",)"
      R"("session_date":"2026-03-11T14h30","chunk_id":40,"chunk_index":2,"snippet":"sommeil","score":0.8123,)"
      R"("match_source":null,"patient_preferred_first_name":"Lodie"}]})");
}
