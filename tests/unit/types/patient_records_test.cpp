/*
 * Pins the JSON form of the patient records: the create and update inputs, the full patient, the
 * list and summary rows and the merge event. Inputs go through tables of texts and exact messages,
 * followed by checks of selected values. Replies are built in memory and compared with whole
 * texts, so a changed key, order, null or number format fails. The last test joins both directions
 * by reading a written patient back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/patient.h"
#include "types/record_test_support.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_message;
using tolvarek_types::testing::read_text;
using tolvarek_types::testing::shape_of;

// What the patient form sends: all 18 keys, null for every empty optional field.
const std::string kFormInput =
    R"({"first_name":"Élodie","last_name":"Martin","civility":null,"preferred_first_name":null,)"
    R"("default_tariff_id":null,"mutuelle_sessions":0,"email":null,"phone":null,"sex":null,"birth_date":null,)"
    R"("address_number":null,"address_type":null,"address_street":null,"address_postal_code":null,)"
    R"("address_city":null,"address_complement":null,"notes":null,"expected_currency":null})";

}  // namespace

// The update input has one field more than the create input, the id in front. A field added to
// either one changes its count here and also the length of the array cases further down.
TEST(PatientRecordsJson, NamesAndFieldCounts) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {shape_of<CreatePatientInput>(), "struct CreatePatientInput with 18 elements"},
      {shape_of<UpdatePatientInput>(), "struct UpdatePatientInput with 19 elements"},
      {shape_of<Patient>(), "struct Patient with 24 elements"},
      {shape_of<PatientListItem>(), "struct PatientListItem with 12 elements"},
      {shape_of<RecentPatient>(), "struct RecentPatient with 5 elements"},
      {shape_of<PatientMutuelleItem>(), "struct PatientMutuelleItem with 8 elements"},
      {shape_of<PatientSessionTimelineItem>(), "struct PatientSessionTimelineItem with 9 elements"},
      {shape_of<PatientBillingSummary>(), "struct PatientBillingSummary with 10 elements"},
      {shape_of<PatientMergeEvent>(), "struct PatientMergeEvent with 9 elements"},
  };
  // Each found text is the message for an empty array, so the shared beginning is added here and
  // the table holds only name and count.
  for (const auto& [found, expected] : table) EXPECT_EQ(found, "invalid length 0, expected " + expected);
}

TEST(PatientRecordsJson, CreateInputReading) {
  // Only first_name, last_name and mutuelle_sessions are required. Reading applies no business
  // limits, so empty names, -1 and 13 all pass. In the array form mutuelle_sessions is the sixth
  // entry, after three optional ones, and all 18 positions must be there: 17 and 19 entries fail
  // with different messages. 3e0 is refused as a float and reported as 3.0, not as it was typed.
  expect_reading<CreatePatientInput>({
      {kFormInput, ""},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":0})", ""},
      {R"({"first_name":"","last_name":"","mutuelle_sessions":13})", ""},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":-1,"tags":{"x":[1]},"id":"zz"})", ""},
      {R"({"last_name":"B","mutuelle_sessions":0})", "missing field `first_name`"},
      {R"({"first_name":"A","mutuelle_sessions":0})", "missing field `last_name`"},
      {R"({"first_name":"A","last_name":"B"})", "missing field `mutuelle_sessions`"},
      {R"({})", "missing field `first_name`"},
      {R"({"First_name":"A","last_name":"B","mutuelle_sessions":0})", "missing field `first_name`"},
      {R"({"first_name":null,"last_name":"B","mutuelle_sessions":0})", "invalid type: null, expected a string"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":null})", "invalid type: null, expected i64"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":3.0})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":3e0})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":0,"default_tariff_id":"4"})",
       "invalid type: string \"4\", expected i64"},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":0,"email":false})",
       "invalid type: boolean `false`, expected a string"},
      // A wrong kind wins over a missing field.
      {R"({"first_name":5})", "invalid type: integer `5`, expected a string"},
      {R"(["A","B",null,null,null,0,null,null,null,null,null,null,null,null,null,null,null,null])", ""},
      {R"(["A","B",null,null,null,0,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 17, expected struct CreatePatientInput with 18 elements"},
      {R"(["A","B",null,null,null,0,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 19, expected fewer elements in array"},
      {R"("Martin")", "invalid type: string \"Martin\", expected struct CreatePatientInput"},
  });

  // Fills all 18 keys, so no optional stays empty. The checks below sample each kind of field: a
  // required string, optional strings, an optional and a required integer.
  const auto full = read_text<CreatePatientInput>(
      R"({"first_name":"Élodie","last_name":"Martin","civility":"mme","preferred_first_name":"Lou",)"
      R"("default_tariff_id":4,"mutuelle_sessions":6,"email":"e@x.fr","phone":"0601","sex":"F",)"
      R"("birth_date":"1990-02-03","address_number":"12","address_type":"Rue","address_street":"des Lilas",)"
      R"("address_postal_code":"75011","address_city":"Paris","address_complement":"bât B","notes":"n",)"
      R"("expected_currency":"CHF"})");
  EXPECT_EQ(full.first_name, "Élodie");
  EXPECT_EQ(full.civility, "mme");
  EXPECT_EQ(full.default_tariff_id, 4);
  EXPECT_EQ(full.mutuelle_sessions, 6);
  EXPECT_EQ(full.address_complement, "bât B");
  // This is the last field in the record, so it also shows that reading goes through to the end.
  EXPECT_EQ(full.expected_currency, "CHF");

  // Absent and null are the same: no value.
  const auto absent = read_text<CreatePatientInput>(R"({"first_name":"A","last_name":"B","mutuelle_sessions":0})");
  const auto null =
      read_text<CreatePatientInput>(R"({"first_name":"A","last_name":"B","mutuelle_sessions":0,"civility":null})");
  // An empty optional, not an empty string, stands for no value in both cases.
  EXPECT_FALSE(absent.civility.has_value());
  EXPECT_FALSE(null.civility.has_value());
  // Comparing the written texts extends the check from civility to every field that is written.
  EXPECT_EQ(to_json_text(absent), to_json_text(null));
}

TEST(PatientRecordsJson, UpdateInputReading) {
  // The id is looked for first, so {} names id here, where the create input names first_name. Any
  // i64 reads as an id, even the smallest one; nothing at this stage asks for a positive number.
  // The array case has 18 entries, a full count for the create input but one too few here.
  expect_reading<UpdatePatientInput>({
      {R"({"id":3,"first_name":"A","last_name":"B","mutuelle_sessions":0})", ""},
      {R"({"first_name":"A","last_name":"B","mutuelle_sessions":0})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":3,"last_name":"B"})", "missing field `first_name`"},
      {R"({"id":null,"first_name":"A","last_name":"B","mutuelle_sessions":0})", "invalid type: null, expected i64"},
      {R"({"id":"3","first_name":"A","last_name":"B","mutuelle_sessions":0})",
       "invalid type: string \"3\", expected i64"},
      {R"({"id":-9223372036854775808,"first_name":"A","last_name":"B","mutuelle_sessions":0})", ""},
      {R"([3,"A","B",null,null,null,0,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 18, expected struct UpdatePatientInput with 19 elements"},
      {R"(null)", "invalid type: null, expected struct UpdatePatientInput"},
  });
  // Sets two optional keys and leaves out the others, so notes must be filled while email stays
  // empty.
  const auto u = read_text<UpdatePatientInput>(
      R"({"id":42,"first_name":"A","last_name":"B","mutuelle_sessions":2,"notes":"n","expected_currency":"MGA"})");
  EXPECT_EQ(u.id, 42);
  EXPECT_EQ(u.mutuelle_sessions, 2);
  EXPECT_EQ(u.notes, "n");
  EXPECT_FALSE(u.email.has_value());
}

TEST(PatientRecordsJson, PatientGolden) {
  // First pass: only the required fields are set, so every optional must appear in the text as
  // null instead of being dropped.
  Patient p;
  p.id = 7;
  p.first_name = "Élodie";
  p.last_name = "Martin";
  p.mutuelle_sessions = 0;
  p.created_at = "2026-03-01T10:00:00+00:00";
  // Timestamps are carried as text. One has milliseconds and the other doesn't, and both must come
  // out unchanged.
  p.updated_at = "2026-03-01T10:00:00.123+00:00";
  EXPECT_EQ(to_json_text(p),
            R"({"id":7,"practitioner_id":null,"first_name":"Élodie","last_name":"Martin","civility":null,)"
            R"("preferred_first_name":null,"default_tariff_id":null,"mutuelle_sessions":0,"email":null,"phone":null,)"
            R"("sex":null,"birth_date":null,"address_number":null,"address_type":null,"address_street":null,)"
            R"("address_postal_code":null,"address_city":null,"address_complement":null,"notes":null,"tags":null,)"
            R"("expected_currency":null,"created_at":"2026-03-01T10:00:00+00:00",)"
            R"("updated_at":"2026-03-01T10:00:00.123+00:00","deleted_at":null})");

  // Second pass on the same object: the names, id and timestamps stay and the optionals are filled
  // in. Only deleted_at remains unset and must still print as null.
  p.practitioner_id = 1;
  p.civility = "mme";
  p.preferred_first_name = "Lou";
  p.default_tariff_id = 4;
  p.mutuelle_sessions = 6;
  p.email = "lou@example.fr";
  p.phone = "+33 6 01 02 03 04";
  p.sex = "F";
  p.birth_date = "1990-02-03";
  p.address_number = "12";
  p.address_type = "Rue";
  p.address_street = "des Lilas";
  p.address_postal_code = "75011";
  p.address_city = "Paris";
  p.address_complement = "bât B";
  // Holds a real line break and real quotes. The expected raw string shows them as the escapes \n
  // and \", while accented letters are written directly.
  p.notes = "Première ligne\n\"citée\"";
  p.tags = "ancien";
  p.expected_currency = "EUR";
  EXPECT_EQ(to_json_text(p),
            R"({"id":7,"practitioner_id":1,"first_name":"Élodie","last_name":"Martin","civility":"mme",)"
            R"("preferred_first_name":"Lou","default_tariff_id":4,"mutuelle_sessions":6,"email":"lou@example.fr",)"
            R"("phone":"+33 6 01 02 03 04","sex":"F","birth_date":"1990-02-03","address_number":"12",)"
            R"("address_type":"Rue","address_street":"des Lilas","address_postal_code":"75011","address_city":"Paris",)"
            R"("address_complement":"bât B","notes":"Première ligne\n\"citée\"","tags":"ancien",)"
            R"("expected_currency":"EUR","created_at":"2026-03-01T10:00:00+00:00",)"
            R"("updated_at":"2026-03-01T10:00:00.123+00:00","deleted_at":null})");
}

TEST(PatientRecordsJson, ListAndSummaryRowsGolden) {
  // session_count, remaining_mutuelle and has_portal_space are not set, so the expected 0, 0 and
  // false depend on the struct's own member defaults.
  PatientListItem without_sessions;
  without_sessions.id = 3;
  without_sessions.first_name = "Ana";
  without_sessions.last_name = "Roy";
  without_sessions.created_at = "2026-01-02T08:00:00+00:00";
  // The copy keeps the names and created_at; the lines below override the id and fill every other
  // field, so the two rows differ in all the optional ones.
  PatientListItem with_sessions = without_sessions;
  with_sessions.id = 4;
  with_sessions.preferred_first_name = "Annie";
  with_sessions.default_tariff_id = 2;
  with_sessions.email = "a@r.fr";
  with_sessions.phone = "0601";
  with_sessions.session_count = 12;
  // The writer passes this text through as it is, with "14h30" and no zone, unlike the created_at
  // form above it.
  with_sessions.last_session_date = "2026-03-04T14h30";
  with_sessions.remaining_mutuelle = 2;
  with_sessions.has_portal_space = true;
  // A list is written as a bare array, without a wrapper object or spaces, in the order of the
  // vector.
  EXPECT_EQ(to_json_text(std::vector<PatientListItem>{without_sessions, with_sessions}),
            R"([{"id":3,"first_name":"Ana","last_name":"Roy","preferred_first_name":null,"default_tariff_id":null,)"
            R"("email":null,"phone":null,"created_at":"2026-01-02T08:00:00+00:00","session_count":0,)"
            R"("last_session_date":null,"remaining_mutuelle":0,"has_portal_space":false},)"
            R"({"id":4,"first_name":"Ana","last_name":"Roy","preferred_first_name":"Annie","default_tariff_id":2,)"
            R"("email":"a@r.fr","phone":"0601","created_at":"2026-01-02T08:00:00+00:00","session_count":12,)"
            R"("last_session_date":"2026-03-04T14h30","remaining_mutuelle":2,"has_portal_space":true}])");
  // No rows gives an empty array, never null.
  EXPECT_EQ(to_json_text(std::vector<PatientListItem>{}), "[]");

  // Here last_session_date comes before preferred_first_name. Both accept text or nothing, so
  // swapping the two positional values would still compile and only the expected text would show
  // it.
  EXPECT_EQ(to_json_text(RecentPatient{5, "Ana", "Roy", std::nullopt, std::nullopt}),
            R"({"id":5,"first_name":"Ana","last_name":"Roy","last_session_date":null,"preferred_first_name":null})");
  EXPECT_EQ(to_json_text(RecentPatient{6, "Étienne", "Roux", "2026-03-04T14h30", "Tienou"}),
            R"({"id":6,"first_name":"Étienne","last_name":"Roux","last_session_date":"2026-03-04T14h30",)"
            R"("preferred_first_name":"Tienou"})");

  // The numbers agree, 6 minus 4 leaves 2, but each is passed in separately: this checks the
  // writing, not the calculation.
  EXPECT_EQ(to_json_text(PatientMutuelleItem{5, "Ana", "Roy", std::nullopt, "a@r.fr", 6, 4, 2}),
            R"({"id":5,"first_name":"Ana","last_name":"Roy","preferred_first_name":null,"email":"a@r.fr",)"
            R"("mutuelle_sessions":6,"invoiced_this_year":4,"remaining_sessions":2})");

  // Both note fields are empty and keep their keys as null; duration_min is an integer and prints
  // without a fraction.
  EXPECT_EQ(to_json_text(PatientSessionTimelineItem{9, "2026-03-04T14h30", "follow_up", "completed", std::nullopt,
                                                    std::nullopt, "remote", "unpaid", 45}),
            R"({"session_id":9,"date_start":"2026-03-04T14h30","session_type":"follow_up","status":"completed",)"
            R"("note_snippet":null,"note_full":null,"modality":"remote","payment_status":"unpaid","duration_min":45})");

  // Only the two totals are set, so the rest must come from member defaults. Amounts are floats
  // and print as 0.0, while counts are integers and print as 0; changing a field's type would
  // change the text.
  PatientBillingSummary none;
  none.mutuelle_total = 6;
  none.mutuelle_remaining = 6;
  EXPECT_EQ(to_json_text(none),
            R"({"revenue_total":0.0,"revenue_ytd":0.0,"unpaid_amount":0.0,"unpaid_count":0,"mutuelle_total":6,)"
            R"("mutuelle_used_ytd":0,"mutuelle_remaining":6,"sessions_to_bill":0,"invoiced_amount":0.0,)"
            R"("invoiced_unpaid_amount":0.0})");
  // Whole amounts keep their fraction, so 720.0 must not shorten to 720. The order mixes amounts
  // and counts, and a misplaced number would show in the text.
  EXPECT_EQ(to_json_text(PatientBillingSummary{720.0, 120.5, 60.0, 1, 6, 2, 4, 3, 300.0, 55.5}),
            R"({"revenue_total":720.0,"revenue_ytd":120.5,"unpaid_amount":60.0,"unpaid_count":1,"mutuelle_total":6,)"
            R"("mutuelle_used_ytd":2,"mutuelle_remaining":4,"sessions_to_bill":3,"invoiced_amount":300.0,)"
            R"("invoiced_unpaid_amount":55.5})");

  // The false between the two empty optionals must be written as false, not as null: it is a known
  // answer, whereas data_source and request_id have none.
  EXPECT_EQ(to_json_text(PatientMergeEvent{1, 8, "doctolib", "dl-77", "manual", std::nullopt, false, std::nullopt,
                                           "2026-03-01T09:00:00+00:00"}),
            R"({"id":1,"existing_patient_id":8,"external_source":"doctolib","external_patient_id":"dl-77",)"
            R"("merge_kind":"manual","data_source":null,"had_data_conflict":false,"request_id":null,)"
            R"("merged_at":"2026-03-01T09:00:00+00:00"})");
}

TEST(PatientRecordsJson, RepliesReadBackToTheSameText) {
  // Single letters are enough for the timestamps, because reading takes any string there and
  // checks no date format.
  Patient p;
  p.id = 1;
  p.first_name = "A";
  p.last_name = "B";
  p.email = "e";
  p.created_at = "c";
  p.updated_at = "u";
  const std::string text = to_json_text(p);
  // Written text goes into a Patient and out again. Comparing texts avoids the need for an
  // equality operator on the struct and includes the fields that are null.
  EXPECT_EQ(to_json_text(read_text<Patient>(text)), text);
  // practitioner_id comes before first_name in the record but is optional, so the first key
  // reported as missing is first_name.
  EXPECT_EQ(read_message<Patient>(R"({"id":1})"), "missing field `first_name`");
}
