/*
 * Checks how InvoiceNumberingSettings passes between JSON text and memory. A table covers accepted
 * texts and exact refusal messages, one full text is then read to check the values themselves, and
 * the golden test compares written text. Reading checks only presence, kind and the u32 range.
 */
#include <gtest/gtest.h>

#include <string>

#include "types/invoice_numbering.h"
#include "types/record_test_support.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_text;

}  // namespace

TEST(InvoiceNumberingRecordJson, Reading) {
  // Only custom_template may be null or absent in an object, yet the array form needs all five
  // positions. A number with a fraction is the wrong kind, so 4.0 gives "invalid type", while -1
  // and 4294967296 are integers just outside 0 to 4294967295 and give "invalid value".
  expect_reading<InvoiceNumberingSettings>({
      {R"({"format":"YEAR_SEQ","custom_template":null,"padding":4,"current_period":"2026","current_next_number":12})",
       ""},
      {R"({"format":"SEQ","padding":4,"current_period":"all","current_next_number":1})", ""},
      // Out-of-range values read; the command refuses them.
      {R"({"format":"nope","padding":0,"current_period":"","current_next_number":10000000})", ""},
      {R"({"format":"SEQ","padding":4,"current_next_number":1})", "missing field `current_period`"},
      {R"({"padding":4,"current_period":"all","current_next_number":1})", "missing field `format`"},
      {R"({"format":"SEQ","current_period":"all","current_next_number":1})", "missing field `padding`"},
      {R"({"format":"SEQ","padding":4,"current_period":"all"})", "missing field `current_next_number`"},
      {R"({"format":"SEQ","padding":4.0,"current_period":"all","current_next_number":1})",
       "invalid type: floating point `4.0`, expected u32"},
      {R"({"format":"SEQ","padding":4,"current_period":"all","current_next_number":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"format":"SEQ","padding":4294967296,"current_period":"all","current_next_number":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"format":"SEQ","padding":4,"current_period":2026,"current_next_number":1})",
       "invalid type: integer `2026`, expected a string"},
      {R"(["CUSTOM","{prefix}-{year}-{seq}",3,"2026",5])", ""},
      {R"(["CUSTOM","{prefix}-{year}-{seq}",3,"2026"])",
       "invalid length 4, expected struct InvoiceNumberingSettings with 5 elements"},
      {R"("SEQ")", "invalid type: string \"SEQ\", expected struct InvoiceNumberingSettings"},
  });
  // Placeholders in the template must come back as plain text, not filled in.
  const auto s = read_text<InvoiceNumberingSettings>(
      R"({"format":"CUSTOM","custom_template":"F{year}{month}-{seq}","padding":3,"current_period":"2026-03",)"
      R"("current_next_number":7})");
  EXPECT_EQ(s.format, "CUSTOM");
  EXPECT_EQ(s.custom_template, "F{year}{month}-{seq}");
  EXPECT_EQ(s.padding, 3u);
  EXPECT_EQ(s.current_next_number, 7u);
}

TEST(InvoiceNumberingRecordJson, Golden) {
  // An empty template is written as null, though a reader would also accept the key being absent.
  EXPECT_EQ(to_json_text(InvoiceNumberingSettings{"SEQ", std::nullopt, 4, "all", 1}),
            R"({"format":"SEQ","custom_template":null,"padding":4,"current_period":"all","current_next_number":1})");
  // Padding 10 is stored beside 9999999 without being applied: the number is written with its
  // seven digits.
  EXPECT_EQ(to_json_text(InvoiceNumberingSettings{"CUSTOM", "{prefix}-{year}-{seq}", 10, "2026", 9999999}),
            R"({"format":"CUSTOM","custom_template":"{prefix}-{year}-{seq}","padding":10,"current_period":"2026",)"
            R"("current_next_number":9999999})");
}
