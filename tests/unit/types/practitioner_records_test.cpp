/*
 * Exercises the JSON form of PractitionerProfile and its nested CabinetInfo from raw text to
 * record and back to text. A table feeds texts to read_practitioner_profile and compares the exact
 * error message, with an empty message meaning the text was accepted. The later tests check the
 * compact and indented output character by character, so key order, nulls and spacing all belong
 * to the expected result. The identifier may arrive as `id` or `practitioner_id` but is written as
 * `practitioner_id`.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "types/practitioner.h"
#include "types/record_test_support.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::ReadCase;
using tolvarek_types::testing::shape_of;

// Turns one read into a comparable string: the ReadError text, or an empty string when the read
// succeeds. Any other exception type passes through and fails the calling test instead of looking
// like a message.
std::string profile_message(const std::string& text) {
  try {
    (void)read_practitioner_profile(text);
    return "";
  } catch (const json::ReadError& e) {
    return e.what();
  }
}

// The three required fields besides the identifier, without braces or outer commas, so that a row
// can put its own keys on both sides. It is 70 bytes long; changing it moves the expected byte
// position in the trailing-text row, where 12 bytes come before it.
const std::string kNames = R"("first_name":"Claire","last_name":"Dubois","email":"claire@cabinet.fr")";

}  // namespace

TEST(PractitionerRecordsJson, NamesAndFieldCounts) {
  // The count is the number of entries in the field list and also the exact length an array form
  // must have. Adding a field changes it here and in the array rows of the next test.
  EXPECT_EQ(shape_of<PractitionerProfile>(), "invalid length 0, expected struct PractitionerProfile with 9 elements");
  EXPECT_EQ(shape_of<CabinetInfo>(), "invalid length 0, expected struct CabinetInfo with 7 elements");
}

TEST(PractitionerRecordsJson, ReadingTheServiceReplyAndTheCacheFile) {
  // Optional fields may be missing or null in the object form, but an array has to fill all nine
  // positions, with null for absent values. Byte positions count from 1: in the trailing-text row
  // the closing brace is byte 83 and `trailing` starts at 85. Its `tr` still fits the literal
  // `true`, so the fault is reported at the `a`, byte 87.
  const std::vector<ReadCase> table = {
      {R"({"practitioner_id":"p-1",)" + kNames + "}", ""},
      {R"({"id":"p-1",)" + kNames + "}", ""},
      {R"({"id":"p-1",)" + kNames + R"(,"rpps":null,"siren":null,"phone":null,"city":null,"cabinet":null})", ""},
      {R"({"id":"p-1",)" + kNames + R"(,"cabinet":{},"plan":{"tier":"pro"},"roles":["a"]})", ""},
      {"\n  "
       R"({"id":"p-1",)" +
           kNames + "}\n",
       ""},
      {R"({"id":"p-1","practitioner_id":"p-1",)" + kNames + "}", "duplicate field `practitioner_id`"},
      {R"({"practitioner_id":"p-1","id":"p-2",)" + kNames + "}", "duplicate field `practitioner_id`"},
      {R"({"id":"p-1","id":"p-1",)" + kNames + "}", "duplicate field `practitioner_id`"},
      {R"({"id":"p-1",)" + kNames + R"(,"email":"x@y.fr"})", "duplicate field `email`"},
      {R"({"id":"p-1",)" + kNames + R"(,"cabinet":{"city":"Lyon","city":"Paris"}})", "duplicate field `city`"},
      {R"({"id":"p-1",)" + kNames + R"(,"city":"Lyon","cabinet":{"city":"Paris"}})", ""},
      {R"({"first_name":"Claire","last_name":"Dubois","email":"c@x.fr"})", "missing field `practitioner_id`"},
      {R"({"id":"p-1","first_name":"Claire","last_name":"Dubois"})", "missing field `email`"},
      {R"({"id":"p-1","last_name":"Dubois"})", "missing field `first_name`"},
      {R"({"id":7,)" + kNames + "}", "invalid type: integer `7`, expected a string"},
      {R"({"id":"p-1",)" + kNames + R"(,"rpps":10003456789})",
       "invalid type: integer `10003456789`, expected a string"},
      {R"({"id":"p-1",)" + kNames + R"(,"cabinet":"Lyon"})",
       "invalid type: string \"Lyon\", expected struct CabinetInfo"},
      {R"({"id":"p-1",)" + kNames + R"(,"cabinet":[null]})",
       "invalid length 1, expected struct CabinetInfo with 7 elements"},
      {R"({"id":"p-1",)" + kNames + R"(,"cabinet":{"postcode":69001}})",
       "invalid type: integer `69001`, expected a string"},
      {R"(["p-1","Claire","Dubois","c@x.fr",null,null,null,null,[null,null,null,null,null,null,null]])", ""},
      {R"(["p-1","Claire","Dubois","c@x.fr"])",
       "invalid length 4, expected struct PractitionerProfile with 9 elements"},
      {R"("p-1")", "invalid type: string \"p-1\", expected struct PractitionerProfile"},
      {R"(null)", "invalid type: null, expected struct PractitionerProfile"},
      {R"({"id":"p-1",)" + kNames + "} trailing", "invalid JSON at byte 87"},
      {"", "invalid JSON at byte 1"},
  };
  // The input is added to a failure because many rows share the same expected message.
  for (const auto& row : table) EXPECT_EQ(profile_message(row.input), row.expected) << row.input;
}

TEST(PractitionerRecordsJson, ServiceIdentifierIsWrittenUnderItsOwnKeyInBothForms) {
  // An empty cabinet object gives a cabinet that is present with seven empty fields, which differs
  // from a null or missing cabinet.
  const PractitionerProfile p = read_practitioner_profile(
      R"({"id":"p-1",)" + kNames + R"(,"rpps":"10003456789","phone":"+33 4 72 00 00 00","cabinet":{}})");
  EXPECT_EQ(p.practitioner_id, "p-1");
  EXPECT_EQ(p.rpps, "10003456789");
  EXPECT_FALSE(p.siren.has_value());
  // Stops the test here if the cabinet is absent, since the next line dereferences it.
  ASSERT_TRUE(p.cabinet.has_value());
  EXPECT_FALSE(p.cabinet->city.has_value());

  // The present but empty cabinet is written as an object with seven nulls, not as null.
  EXPECT_EQ(to_json_text(p),
            R"({"practitioner_id":"p-1","first_name":"Claire","last_name":"Dubois","email":"claire@cabinet.fr",)"
            R"("rpps":"10003456789","siren":null,"phone":"+33 4 72 00 00 00","city":null,)"
            R"("cabinet":{"id":null,"label":null,"address_line1":null,"address_line2":null,"postcode":null,)"
            R"("city":null,"country":null}})");
  EXPECT_EQ(to_indented_json_text(p),
            "{\n"
            "  \"practitioner_id\": \"p-1\",\n"
            "  \"first_name\": \"Claire\",\n"
            "  \"last_name\": \"Dubois\",\n"
            "  \"email\": \"claire@cabinet.fr\",\n"
            "  \"rpps\": \"10003456789\",\n"
            "  \"siren\": null,\n"
            "  \"phone\": \"+33 4 72 00 00 00\",\n"
            "  \"city\": null,\n"
            "  \"cabinet\": {\n"
            "    \"id\": null,\n"
            "    \"label\": null,\n"
            "    \"address_line1\": null,\n"
            "    \"address_line2\": null,\n"
            "    \"postcode\": null,\n"
            "    \"city\": null,\n"
            "    \"country\": null\n"
            "  }\n"
            "}");

  // The cache file reads back to the same record.
  EXPECT_EQ(to_json_text(read_practitioner_profile(to_indented_json_text(p))), to_json_text(p));
}

TEST(PractitionerRecordsJson, WithoutCabinetAndWithoutProfile) {
  PractitionerProfile p;
  p.practitioner_id = "p-2";
  p.first_name = "Jean";
  p.last_name = "Côté";
  p.email = "j@c.ch";
  // Filled by position, so the values must follow the declaration order of the members; the
  // nullopt is `address_line2`. The cabinet is not attached to `p`, which therefore writes
  // `"cabinet":null`, and it is written further down as a document of its own.
  CabinetInfo cabinet{"cab-1", "Cabinet du Lac", "1 quai", std::nullopt, "1200", "Genève", "CH"};
  EXPECT_EQ(to_json_text(p),
            R"({"practitioner_id":"p-2","first_name":"Jean","last_name":"Côté","email":"j@c.ch","rpps":null,)"
            R"("siren":null,"phone":null,"city":null,"cabinet":null})");
  EXPECT_EQ(to_indented_json_text(p),
            "{\n  \"practitioner_id\": \"p-2\",\n  \"first_name\": \"Jean\",\n  \"last_name\": \"Côté\",\n"
            "  \"email\": \"j@c.ch\",\n  \"rpps\": null,\n  \"siren\": null,\n  \"phone\": null,\n"
            "  \"city\": null,\n  \"cabinet\": null\n}");
  EXPECT_EQ(to_json_text(cabinet),
            R"({"id":"cab-1","label":"Cabinet du Lac","address_line1":"1 quai","address_line2":null,)"
            R"("postcode":"1200","city":"Genève","country":"CH"})");
  // No profile at hand: the bare value null.
  EXPECT_EQ(to_json_text(std::optional<PractitionerProfile>{}), "null");
}
