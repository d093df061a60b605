/*
 * Fixes the JSON form of the concept records in both directions. Output is compared as exact text,
 * so field names, field order and number format all count. For input, each text is paired with the
 * error message it must produce, where an empty message means that it reads successfully. Records
 * are accepted as objects with named fields or as arrays in field order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "types/concept.h"
#include "types/record_test_support.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_text;
using tolvarek_types::testing::shape_of;

}  // namespace

// The message for an empty array names the type and its number of fields, so renaming a record or
// adding a field shows up here.
TEST(ConceptRecordsJson, NamesAndFieldCounts) {
  EXPECT_EQ(shape_of<UpsertConceptInput>(), "invalid length 0, expected struct UpsertConceptInput with 3 elements");
  EXPECT_EQ(shape_of<MentionInput>(), "invalid length 0, expected struct MentionInput with 6 elements");
  EXPECT_EQ(shape_of<ConceptWithMentions>(), "invalid length 0, expected struct ConceptWithMentions with 4 elements");
  EXPECT_EQ(shape_of<UpsertConceptAndMentionsInput>(),
            "invalid length 0, expected struct UpsertConceptAndMentionsInput with 2 elements");
}

TEST(ConceptRecordsJson, OutputsGolden) {
  // An absent patient_id is written as null rather than left out, and accented letters are written
  // as they are, not as escapes.
  const Concept theme{"12", "theme", std::nullopt, "Anxiété", "anxiete", "2025-03-14T09:05:12.345+00:00"};
  EXPECT_EQ(to_json_text(theme), R"({"id":"12","type":"theme","patient_id":null,"label":"Anxiété",)"
                                 R"("normalized":"anxiete","created_at":"2025-03-14T09:05:12.345+00:00"})");
  const Concept person{"3", "person", "7", "Maman", "maman", "2025-03-14T09:05:12+00:00"};
  EXPECT_EQ(to_json_text(std::vector<Concept>{person}),
            R"([{"id":"3","type":"person","patient_id":"7","label":"Maman","normalized":"maman",)"
            R"("created_at":"2025-03-14T09:05:12+00:00"}])");
  EXPECT_EQ(to_json_text(std::vector<Concept>{}), "[]");

  // Positions are written without a range check, so the negative one comes out unchanged.
  const ConceptMention mention{"5", "9", "41", "12", -3, 17, "llm", 0.5, "2025-03-14T09:05:12+00:00"};
  EXPECT_EQ(to_json_text(mention),
            R"({"id":"5","note_id":"9","chunk_id":"41","concept_id":"12","from_pos":-3,)"
            R"("to_pos":17,"source":"llm","confidence":0.5,"created_at":"2025-03-14T09:05:12+00:00"})");
  // JSON has no notation for NaN, so this confidence is written as null, just like the absent
  // optional fields.
  const ConceptMention bare{
      "6", "9", std::nullopt, "12", std::nullopt, std::nullopt, "user", std::numeric_limits<double>::quiet_NaN(), "t"};
  EXPECT_EQ(to_json_text(bare), R"({"id":"6","note_id":"9","chunk_id":null,"concept_id":"12","from_pos":null,)"
                                R"("to_pos":null,"source":"user","confidence":null,"created_at":"t"})");

  // A whole-number confidence keeps its decimal point, 1.0, while the session date is written as a
  // plain integer. The markup in the snippet is passed on unescaped.
  const ConceptMentionWithContext context{"5", "9", std::nullopt, 1, 2, "rule", 1.0, 1741939500000, "<p>Début"};
  EXPECT_EQ(to_json_text(context),
            R"({"mention_id":"5","note_id":"9","chunk_id":null,"from_pos":1,"to_pos":2,"source":"rule",)"
            R"("confidence":1.0,"session_date":1741939500000,"note_snippet":"<p>Début"})");
  // Infinity has no JSON notation either and also becomes null.
  const ConceptMentionWithContext empty{
      "5",          "9",         "4", std::nullopt, std::nullopt, "rule", std::numeric_limits<double>::infinity(),
      std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(empty),
            R"({"mention_id":"5","note_id":"9","chunk_id":"4","from_pos":null,"to_pos":null,"source":"rule",)"
            R"("confidence":null,"session_date":null,"note_snippet":null})");
}

TEST(ConceptRecordsJson, InputReading) {
  // In an object, patient_id may be missing or null and unknown fields are ignored, but a number
  // is not converted to text. The array form is stricter: each position must be present, so two
  // elements fail where an object with the same two fields would read.
  expect_reading<UpsertConceptInput>({
      {R"({"concept_type":"theme","label":"Sommeil"})", ""},
      {R"({"concept_type":"person","label":"Maman","patient_id":"7","other":1})", ""},
      {R"({"concept_type":"person","label":"Maman","patient_id":null})", ""},
      {R"({"concept_type":"person","label":"Maman","patient_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"label":"Maman"})", "missing field `concept_type`"},
      {R"({"concept_type":"theme"})", "missing field `label`"},
      {R"(["theme","Sommeil",null])", ""},
      {R"(["theme","Sommeil"])", "invalid length 2, expected struct UpsertConceptInput with 3 elements"},
  });
  EXPECT_FALSE(read_text<UpsertConceptInput>(R"({"concept_type":"theme","label":"S"})").patient_id.has_value());
  // An empty patient_id remains a value and is not turned into an absent one.
  EXPECT_EQ(read_text<UpsertConceptInput>(R"({"concept_type":"tag","label":"S","patient_id":""})").patient_id, "");

  // Only note_id and source are required. Both ends of the signed 64-bit range are read, and
  // 9223372036854775808, one above the maximum, is refused as an invalid value. A fraction is an
  // invalid type for a position, whereas confidence accepts an integer.
  expect_reading<MentionInput>({
      {R"({"note_id":"9","source":"user"})", ""},
      {R"({"note_id":"9","chunk_id":null,"from_pos":-9223372036854775808,"to_pos":9223372036854775807,)"
       R"("source":"llm","confidence":1})",
       ""},
      {R"({"note_id":9,"source":"user"})", "invalid type: integer `9`, expected a string"},
      {R"({"note_id":"9","chunk_id":4,"source":"user"})", "invalid type: integer `4`, expected a string"},
      {R"({"note_id":"9","from_pos":1.5,"source":"user"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"note_id":"9","to_pos":9223372036854775808,"source":"user"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"note_id":"9","confidence":"high","source":"user"})", "invalid type: string \"high\", expected f64"},
      {R"({"note_id":"9"})", "missing field `source`"},
      {R"({"source":"user"})", "missing field `note_id`"},
  });
  EXPECT_EQ(read_text<MentionInput>(R"({"note_id":"9","confidence":1,"source":"user"})").confidence, 1.0);

  // Errors inside nested records come out with the inner message alone, without a path. An empty
  // mentions list is fine but a missing one is not, and a mention needs its own note_id even
  // though the enclosing input has one. In the last case, every level uses the array form.
  expect_reading<UpsertConceptAndMentionsInput>({
      {R"({"note_id":"9","concepts":[]})", ""},
      {R"({"note_id":"9","concepts":[{"concept_type":"theme","label":"S","mentions":[]}]})", ""},
      {R"({"note_id":"9","concepts":[{"concept_type":"theme","label":"S"}]})", "missing field `mentions`"},
      {R"({"note_id":"9","concepts":[{"concept_type":"theme","label":"S","mentions":[{"source":"user"}]}]})",
       "missing field `note_id`"},
      {R"({"note_id":"9"})", "missing field `concepts`"},
      {R"({"note_id":"9","concepts":{}})", "invalid type: map, expected a sequence"},
      {R"(["9",[["theme","S",null,[["9",null,null,null,"user",null]]]]])", ""},
  });
  // The mention names note 8 while the batch names note 9: reading keeps the mention's own value
  // and does not compare the two. Its from_pos follows source here, so the order of named fields
  // does not matter.
  const auto batch = read_text<UpsertConceptAndMentionsInput>(
      R"({"note_id":"9","concepts":[{"concept_type":"person","label":"Papa","patient_id":"2",)"
      R"("mentions":[{"note_id":"8","chunk_id":"4","source":"rule","from_pos":3}]}]})");
  ASSERT_EQ(batch.concepts.size(), 1u);
  ASSERT_EQ(batch.concepts[0].mentions.size(), 1u);
  EXPECT_EQ(batch.concepts[0].mentions[0].note_id, "8");
  EXPECT_EQ(batch.concepts[0].mentions[0].chunk_id, "4");
  EXPECT_EQ(batch.concepts[0].mentions[0].from_pos, 3);
}
