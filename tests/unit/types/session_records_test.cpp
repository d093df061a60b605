/*
 * Checks how the session records are read from JSON and written back to it. Inputs go through
 * expect_reading, which compares the reader's message with the expected one, and a few are read
 * again with read_text to look at the values they produce. Outputs are compared with complete
 * texts, so a renamed key, a changed order or a dropped null fails. The only shared data is the
 * constant kCreate, and the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "types/record_test_support.h"
#include "types/session.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_text;
using tolvarek_types::testing::shape_of;

// The seven required fields of a session without the enclosing braces, so that a case can put an
// id in front or add keys behind. tariff_id and payment_method are left out on purpose: the plain
// text then also shows that they may be absent.
const std::string kCreate =
    R"("patient_id":3,"date_start":"2026-03-04T14h30","duration_min":50,"modality":"in_person",)"
    R"("motive":"follow_up","status":"to_do","payment_status":"unpaid")";

}  // namespace

// shape_of reads "[]", which none of these records accepts, and returns the error text with the
// record's name and field count. The count is also the array length that the positional form
// requires, so adding a field changes what callers of that form must send.
TEST(SessionRecordsJson, NamesAndFieldCounts) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {shape_of<SessionListQuery>(), "struct SessionListQuery with 15 elements"},
      {shape_of<CreateSessionInput>(), "struct CreateSessionInput with 9 elements"},
      {shape_of<UpdateSessionInput>(), "struct UpdateSessionInput with 10 elements"},
      {shape_of<UpdateSessionNoteInput>(), "struct UpdateSessionNoteInput with 2 elements"},
      {shape_of<SessionDetail>(), "struct SessionDetail with 13 elements"},
      {shape_of<SessionProfile>(), "struct SessionProfile with 26 elements"},
      {shape_of<SessionListItem>(), "struct SessionListItem with 24 elements"},
      {shape_of<SessionListResult>(), "struct SessionListResult with 4 elements"},
      {shape_of<SessionEmailEvent>(), "struct SessionEmailEvent with 8 elements"},
      {shape_of<SessionUpdateEvent>(), "struct SessionUpdateEvent with 3 elements"},
      {shape_of<BulkUpdateResult>(), "struct BulkUpdateResult with 2 elements"},
  };
  // The table holds only the part that differs; the common start of the message is added here. The
  // expected text names the record, so a failure shows which row it came from.
  for (const auto& [found, expected] : table) EXPECT_EQ(found, "invalid length 0, expected " + expected);
}

TEST(SessionRecordsJson, ListQueryReading) {
  // Filters may be absent or null, but a value of the wrong kind is refused rather than converted:
  // "1" and 1.0 are not accepted as u32. A number of the right kind but out of range gives
  // "invalid value" instead of "invalid type". The limits are tried on both sides: 4294967295 is
  // the largest u32 and reads, 4294967296 fails; 9223372036854775808 is one above the largest i64.
  // In positional form the 15 places must be there even when they hold only nulls.
  expect_reading<SessionListQuery>({
      {R"({})", ""},
      {R"({"page":null,"page_size":null,"sort_by":null,"sort_order":null,"modality":null,"status":null,)"
       R"("payment_status":null,"billing_status":null,"email_status":null,"date_from":null,"date_to":null,)"
       R"("search":null,"has_mutuelle":null,"has_remaining_mutuelle_slots":null,"patient_id":null})",
       ""},
      {R"({"page":1,"page_size":4294967295,"has_remaining_mutuelle_slots":true,"patient_id":-1})", ""},
      {R"({"has_remaining_mutuelle_slots":false})", ""},
      {R"({"has_remaining_mutuelle_slots":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"has_remaining_mutuelle_slots":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"page":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"page":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"page":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"page_size":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"patient_id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"search":5})", "invalid type: integer `5`, expected a string"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", ""},
      {R"("all")", "invalid type: string \"all\", expected struct SessionListQuery"},
  });
  // An empty message proves only that the text was accepted, so this query is read again to see
  // that values land in the right members. The accented search text must come through unchanged.
  const auto q = read_text<SessionListQuery>(
      R"({"page":2,"page_size":25,"sort_by":"patient","sort_order":"desc","email_status":"not_sent",)"
      R"("date_from":"2026-03-01T00:00:00.000Z","search":"éloD","has_remaining_mutuelle_slots":true,"patient_id":7})");
  EXPECT_EQ(q.page, 2u);
  EXPECT_EQ(q.page_size, 25u);
  EXPECT_EQ(q.sort_by, "patient");
  EXPECT_EQ(q.email_status, "not_sent");
  EXPECT_EQ(q.search, "éloD");
  EXPECT_EQ(q.has_remaining_mutuelle_slots, true);
  EXPECT_EQ(q.patient_id, 7);
  // The text has no status key, and the member stays empty instead of becoming an empty string.
  EXPECT_FALSE(q.status.has_value());
}

TEST(SessionRecordsJson, CreateUpdateAndNoteInputReading) {
  // Only the first problem is reported, in field order: with just patient_id and date_start given,
  // the message names duration_min although four more fields are missing, and a null date_start is
  // reported ahead of them. Cases that append a key already in kCreate rely on the parsed document
  // keeping the last value, so 50.0 replaces 50 and is refused. Reading checks types, not meaning:
  // empty texts and a duration of 0 pass.
  expect_reading<CreateSessionInput>({
      {"{" + kCreate + "}", ""},
      {"{" + kCreate + R"(,"tariff_id":null,"payment_method":null})", ""},
      {R"({"patient_id":3,"date_start":"","duration_min":0,"modality":"","motive":"","status":"","payment_status":""})",
       ""},
      {R"({"date_start":"d"})", "missing field `patient_id`"},
      {R"({"patient_id":3})", "missing field `date_start`"},
      {R"({"patient_id":3,"date_start":"d"})", "missing field `duration_min`"},
      {R"({"patient_id":3,"date_start":"d","duration_min":50})", "missing field `modality`"},
      {R"({"patient_id":3,"date_start":"d","duration_min":50,"modality":"remote"})", "missing field `motive`"},
      {R"({"patient_id":3,"date_start":"d","duration_min":50,"modality":"remote","motive":"new_patient"})",
       "missing field `status`"},
      {R"({"patient_id":3,"date_start":"d","duration_min":50,"modality":"remote","motive":"new_patient",)"
       R"("status":"to_do"})",
       "missing field `payment_status`"},
      {"{" + kCreate + R"(,"duration_min":50.0})", "invalid type: floating point `50.0`, expected i64"},
      {"{" + kCreate + R"(,"tariff_id":"2"})", "invalid type: string \"2\", expected i64"},
      {"{" + kCreate + R"(,"payment_method":7})", "invalid type: integer `7`, expected a string"},
      {R"({"patient_id":3,"date_start":null})", "invalid type: null, expected a string"},
      {R"([3,"d",50,"remote","follow_up","to_do","unpaid",null,null])", ""},
      {R"([3,"d",50,"remote","follow_up","to_do","unpaid"])",
       "invalid length 7, expected struct CreateSessionInput with 9 elements"},
  });
  // Absent optional keys must leave their members empty, not zero or an empty text, so that "no
  // tariff" stays distinct from a tariff id.
  const auto c = read_text<CreateSessionInput>("{" + kCreate + "}");
  EXPECT_EQ(c.patient_id, 3);
  EXPECT_EQ(c.date_start, "2026-03-04T14h30");
  EXPECT_EQ(c.duration_min, 50);
  EXPECT_FALSE(c.tariff_id.has_value());
  EXPECT_FALSE(c.payment_method.has_value());

  // An update takes the fields of a creation with id in front, and id is required. The positional
  // case stops after the tariff, giving 9 values for 10 fields: a trailing optional may be left
  // out of an object but not out of an array.
  expect_reading<UpdateSessionInput>({
      {R"({"id":1,)" + kCreate + R"(,"tariff_id":2,"payment_method":"cash"})", ""},
      {"{" + kCreate + "}", "missing field `id`"},
      {R"({"id":1})", "missing field `patient_id`"},
      {R"([1,3,"d",50,"remote","follow_up","to_do","unpaid",2])",
       "invalid length 9, expected struct UpdateSessionInput with 10 elements"},
  });
  const auto u = read_text<UpdateSessionInput>(R"({"id":11,)" + kCreate + R"(,"tariff_id":2,"payment_method":"cash"})");
  EXPECT_EQ(u.id, 11);
  EXPECT_EQ(u.tariff_id, 2);
  EXPECT_EQ(u.payment_method, "cash");

  // An empty note is a valid text, while a null or absent one is an error. A caller that wants to
  // clear a note therefore has to send "".
  expect_reading<UpdateSessionNoteInput>({
      {R"({"session_id":1,"content_raw":""})", ""},
      {R"({"content_raw":"x"})", "missing field `session_id`"},
      {R"({"session_id":1})", "missing field `content_raw`"},
      {R"({"session_id":1,"content_raw":null})", "invalid type: null, expected a string"},
      {R"([1,"note"])", ""},
      {R"([1])", "invalid length 1, expected struct UpdateSessionNoteInput with 2 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct UpdateSessionNoteInput"},
  });
}

TEST(SessionRecordsJson, DetailAndProfileGolden) {
  // The values are given by position, so they must follow the member order of SessionDetail. The
  // amount is a floating point number and keeps its decimal, 60.0, while the minor amount is an
  // integer, 6000.
  SessionDetail d{12,    3,     "2026-03-04T14h30", 50, "in_person", "follow_up", "completed", "paid", 2, 60.0, 6000,
                  "EUR", "cash"};
  EXPECT_EQ(to_json_text(d),
            R"({"id":12,"patient_id":3,"date_start":"2026-03-04T14h30","duration_min":50,"modality":"in_person",)"
            R"("motive":"follow_up","status":"completed","payment_status":"paid","tariff_id":2,"tariff_amount":60.0,)"
            R"("tariff_amount_minor":6000,"currency":"EUR","payment_method":"cash"})");
  // A record left mostly at its defaults writes zeros, empty texts and nulls, with no key left
  // out. NaN has no JSON form and comes out as null, the same text as the unset
  // tariff_amount_minor.
  SessionDetail bare;
  bare.id = 1;
  bare.currency = "EUR";
  bare.tariff_amount = std::nan("");
  EXPECT_EQ(to_json_text(bare),
            R"({"id":1,"patient_id":0,"date_start":"","duration_min":0,"modality":"","motive":"","status":"",)"
            R"("payment_status":"","tariff_id":null,"tariff_amount":null,"tariff_amount_minor":null,"currency":"EUR",)"
            R"("payment_method":null})");

  // A session never invoiced: every invoice key present, null.
  SessionProfile p;
  // The members are set by name because 26 positional values would be easy to shift. Those not
  // assigned below must appear as null. Here the amount and its minor amount are both 1500, unlike
  // the 60.0 and 6000 above: the two are separate fields, each written as it was set.
  p.id = 12;
  p.patient_id = 3;
  p.patient_display_name = "Lou Martin";
  p.date_start = "2026-03-04T14h30";
  p.duration_min = 50;
  p.modality = "remote";
  p.motive = "new_patient";
  p.status = "to_do";
  p.payment_status = "unpaid";
  p.tariff_id = 2;
  p.tariff_label = "Séance";
  p.tariff_amount = 1500.0;
  p.tariff_amount_minor = 1500;
  p.currency = "MGA";
  p.created_at = "2026-03-01T10:00:00+00:00";
  p.updated_at = "2026-03-01T10:00:00+00:00";
  // Key order matters in this comparison: payment_method and email_attempt_started_at come last,
  // after the two timestamps.
  EXPECT_EQ(
      to_json_text(p),
      R"({"id":12,"patient_id":3,"patient_display_name":"Lou Martin","date_start":"2026-03-04T14h30",)"
      R"("duration_min":50,"modality":"remote","motive":"new_patient","status":"to_do","payment_status":"unpaid",)"
      R"("billing_status":null,"email_status":null,"email_sent_at":null,"email_recipient":null,)"
      R"("invoice_number":null,"invoice_file_path":null,"tariff_id":2,"tariff_label":"Séance",)"
      R"("tariff_amount":1500.0,"billed_amount":null,"tariff_amount_minor":1500,"billed_amount_minor":null,)"
      R"("currency":"MGA","created_at":"2026-03-01T10:00:00+00:00","updated_at":"2026-03-01T10:00:00+00:00",)"
      R"("payment_method":null,"email_attempt_started_at":null})");
}

TEST(SessionRecordsJson, ListTimelinesAndBulkGolden) {
  // A list item is not a shortened profile: its key is session_id instead of id, motive comes
  // before modality, and it has billed_amount_minor but no billed_amount. All members but
  // email_attempt_started_at are set, so that one shows the null form.
  SessionListItem item;
  item.session_id = 12;
  item.patient_id = 3;
  item.patient_display_name = "Lou Martin";
  item.patient_first_name = "Lou";
  item.patient_last_name = "Martin";
  item.date_start = "2026-03-04T14h30";
  item.duration_min = 50;
  item.motive = "follow_up";
  item.modality = "in_person";
  item.status = "completed";
  item.payment_status = "paid";
  item.billing_status = "invoiced";
  item.email_status = "sent";
  item.email_sent_at = "2026-03-05T08:00:00+00:00";
  item.invoice_number = "2026-0004";
  item.invoice_file_path = "/home/u/Factures/2026-0004.pdf";
  item.tariff_id = 2;
  item.tariff_label = "Séance";
  item.tariff_amount = 65.5;
  item.tariff_amount_minor = 6550;
  item.billed_amount_minor = 6550;
  item.currency = "CHF";
  item.payment_method = "twint";
  // total is carried separately from the items: one item is listed while total says 41. Writing a
  // page does not compare the two.
  SessionListResult page{{item}, 41, 2, 20};
  EXPECT_EQ(to_json_text(page),
            R"({"items":[{"session_id":12,"patient_id":3,"patient_display_name":"Lou Martin",)"
            R"("patient_first_name":"Lou","patient_last_name":"Martin","date_start":"2026-03-04T14h30",)"
            R"("duration_min":50,"motive":"follow_up","modality":"in_person","status":"completed",)"
            R"("payment_status":"paid","billing_status":"invoiced","email_status":"sent",)"
            R"("email_sent_at":"2026-03-05T08:00:00+00:00","invoice_number":"2026-0004",)"
            R"("invoice_file_path":"/home/u/Factures/2026-0004.pdf","tariff_id":2,"tariff_label":"Séance",)"
            R"("tariff_amount":65.5,"tariff_amount_minor":6550,"billed_amount_minor":6550,"currency":"CHF",)"
            R"("payment_method":"twint","email_attempt_started_at":null}],"total":41,"page":2,"page_size":20})");
  // A list without items is written as [], so a client can loop over it without a null check.
  EXPECT_EQ(to_json_text(SessionListResult{{}, 0, 1, 20}), R"({"items":[],"total":0,"page":1,"page_size":20})");

  // A vector becomes a plain array in its own order, here with id 5 before id 4. The second event
  // shows that job, recipient and error message may each be null while the other keys keep their
  // values.
  EXPECT_EQ(to_json_text(std::vector<SessionEmailEvent>{
                {5, 12, "job-1", "failed", "a@b.fr", "535 auth", "2026-03-05T08:00:00+00:00", 3},
                {4, 12, std::nullopt, "completed", std::nullopt, std::nullopt, "2026-03-04T08:00:00+00:00", 1}}),
            R"([{"id":5,"session_id":12,"job_id":"job-1","delivery_status":"failed","recipient":"a@b.fr",)"
            R"("error_message":"535 auth","sent_at":"2026-03-05T08:00:00+00:00","delivery_group_size":3},)"
            R"({"id":4,"session_id":12,"job_id":null,"delivery_status":"completed","recipient":null,)"
            R"("error_message":null,"sent_at":"2026-03-04T08:00:00+00:00","delivery_group_size":1}])");
  EXPECT_EQ(to_json_text(std::vector<SessionUpdateEvent>{{9, 12, "2026-03-05T08:00:00+00:00"}}),
            R"([{"id":9,"session_id":12,"updated_at":"2026-03-05T08:00:00+00:00"}])");
  EXPECT_EQ(to_json_text(BulkUpdateResult{998, 2}), R"({"updated":998,"skipped":2})");
}
