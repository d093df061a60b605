/*
 * Pins the values and the exact error wording of the JSON reader, from single scalars up to lists
 * and whole records. Texts are parsed first, then read into a C++ type; the helpers turn the
 * outcome into a string, empty on success, so that good and bad inputs fit in one table. Because
 * the tables throw the value away, separate checks compare what was read. Two small structs near
 * the end exercise the record reader.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "types/json_reader.h"

namespace tj = tolvarek_types::json;
using nlohmann::json;

namespace {

// Empty string: the value is read without error.
template <typename T>
std::string message_of(const std::string& text) {
  // Only ReadError is caught. Malformed JSON throws the parser's own exception, which escapes and
  // fails the test, so a broken table row can't pass for a reader message.
  try {
    (void)tj::read<T>(json::parse(text));
    return "";
  } catch (const tj::ReadError& e) {
    return e.what();
  }
}

// The input is JSON text, so a JSON string carries its own quotes: "5" is a number and "\"5\"" is
// a string.
struct Golden {
  std::string input;
  std::string expected;  // "" when the value reads
};

// T selects the reader; the reader argument is only a label for failure output. All rows share one
// source line, so the label and the input are what identify a failing row.
template <typename T>
void check_table(const char* reader, const std::vector<Golden>& table) {
  for (const auto& row : table) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(message_of<T>(row.input), row.expected) << reader << " <- " << row.input;
  }
}

}  // namespace

TEST(JsonReaderFound, DescribesEveryKindOfValue) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"5.5", "floating point `5.5`"},
      {"5.0", "floating point `5.0`"},
      {"1e2", "floating point `100.0`"},
      {"-0.25", "floating point `-0.25`"},
      {"0.1", "floating point `0.1`"},
      {"1e20", "floating point `1e+20`"},
      {"\"a\"", "string \"a\""},
      {"\"\"", "string \"\""},
      {"\"é ü\"", "string \"é ü\""},
      {R"("say \"hi\"\\")", R"(string "say \"hi\"\\")"},
      {R"("a\nb\u0001")", R"(string "a\nb\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [input, found] : table) EXPECT_EQ(tj::describe_found(json::parse(input)), found) << input;
}

TEST(JsonReaderFloat, WholeValuesKeepTheirFractionAndMatchTheReplyWriter) {
  // Whole floats keep their ".0", otherwise a message about 5.0 would look like one about the
  // integer 5. The sum 0.1 + 0.2 needs 17 significant digits to be told apart from 0.3, and
  // negative zero keeps its sign.
  EXPECT_EQ(tj::format_float(5.0), "5.0");
  EXPECT_EQ(tj::format_float(60.0), "60.0");
  EXPECT_EQ(tj::format_float(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(tj::format_float(-0.0), "-0.0");
  // Compares with the library's own dump, so a number reads the same in an error message and in
  // written JSON, exponent forms such as 1e+20 included.
  for (double v : {5.0, 1234.5, 1e20, 1e-7, 3.141592653589793}) EXPECT_EQ(tj::format_float(v), json(v).dump());
}

TEST(JsonReaderScalars, StringReaderGolden) {
  // An empty string is a valid value, and nothing is converted to text: 5 and true are refused.
  check_table<std::string>("string", {
                                         {"\"\"", ""},
                                         {"\"Dupont\"", ""},
                                         {"5", "invalid type: integer `5`, expected a string"},
                                         {"null", "invalid type: null, expected a string"},
                                         {"true", "invalid type: boolean `true`, expected a string"},
                                         {"[]", "invalid type: sequence, expected a string"},
                                         {"{}", "invalid type: map, expected a string"},
                                     });
}

TEST(JsonReaderScalars, I64ReaderGolden) {
  // Two kinds of refusal are kept apart. 9223372036854775808 is an integer one above the maximum,
  // so its value is wrong; 5.0 is a float, so its type is wrong even though it is whole.
  check_table<std::int64_t>("i64",
                            {
                                {"0", ""},
                                {"-9223372036854775808", ""},
                                {"9223372036854775807", ""},
                                {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                                {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
                                {"5.0", "invalid type: floating point `5.0`, expected i64"},
                                {"5.5", "invalid type: floating point `5.5`, expected i64"},
                                {"1e2", "invalid type: floating point `100.0`, expected i64"},
                                {"\"5\"", "invalid type: string \"5\", expected i64"},
                                {"null", "invalid type: null, expected i64"},
                                {"false", "invalid type: boolean `false`, expected i64"},
                            });
  // Beyond the unsigned range the parser only has a float.
  EXPECT_EQ(message_of<std::int64_t>("18446744073709551616").rfind("invalid type: floating point `", 0), 0u);
  // Checks the values themselves, since a table row passes on any read that doesn't throw.
  EXPECT_EQ(tj::read<std::int64_t>(json::parse("-42")), -42);
  EXPECT_EQ(tj::read<std::int64_t>(json::parse("9223372036854775807")), INT64_MAX);
}

TEST(JsonReaderScalars, U64AndU32ReadersGolden) {
  // The full unsigned range reads, including the upper half that i64 refuses, and a negative
  // integer is a wrong value rather than a wrong type.
  check_table<std::uint64_t>("u64", {
                                        {"0", ""},
                                        {"18446744073709551615", ""},
                                        {"-1", "invalid value: integer `-1`, expected u64"},
                                        {"1.0", "invalid type: floating point `1.0`, expected u64"},
                                        {"\"1\"", "invalid type: string \"1\", expected u64"},
                                    });
  // The message must show the number as it was sent. A cast before the range check would turn
  // 4294967296 into 0 and accept it.
  check_table<std::uint32_t>(
      "u32", {
                 {"0", ""},
                 {"4294967295", ""},
                 {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                 {"-1", "invalid value: integer `-1`, expected u32"},
                 {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32"},
                 {"2.5", "invalid type: floating point `2.5`, expected u32"},
                 {"null", "invalid type: null, expected u32"},
             });
  EXPECT_EQ(tj::read<std::uint64_t>(json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(tj::read<std::uint32_t>(json::parse("4294967295")), UINT32_MAX);
}

TEST(JsonReaderScalars, NarrowIntegerReadersGolden) {
  // Tests both limits and one step beyond each: 256 and -1 would become 0 and 255 if merely cast.
  check_table<std::uint8_t>("u8", {
                                      {"0", ""},
                                      {"255", ""},
                                      {"256", "invalid value: integer `256`, expected u8"},
                                      {"-1", "invalid value: integer `-1`, expected u8"},
                                      {"1.0", "invalid type: floating point `1.0`, expected u8"},
                                  });
  check_table<std::uint16_t>("u16", {{"65535", ""}, {"65536", "invalid value: integer `65536`, expected u16"}});
  // Signed limits differ by one in size: -2147483648 reads, but 2147483648 does not.
  check_table<std::int32_t>("i32", {
                                       {"-2147483648", ""},
                                       {"2147483647", ""},
                                       {"2147483648", "invalid value: integer `2147483648`, expected i32"},
                                       {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
                                       {"\"1\"", "invalid type: string \"1\", expected i32"},
                                   });
  // The element type decides the range for list entries too. The extra parentheses keep the commas
  // in the braces from splitting the macro's arguments.
  EXPECT_EQ(tj::read<std::vector<std::uint8_t>>(json::parse("[0,37,255]")), (std::vector<std::uint8_t>{0, 37, 255}));
}

TEST(JsonReaderScalars, F64AndBoolReadersGolden) {
  // Integers widen to floats, but not the reverse: 5 reads here, while 5.0 is refused by the
  // integer readers.
  check_table<double>("f64", {
                                 {"5", ""},
                                 {"-5", ""},
                                 {"5.25", ""},
                                 {"1e300", ""},
                                 {"\"5\"", "invalid type: string \"5\", expected f64"},
                                 {"null", "invalid type: null, expected f64"},
                                 {"true", "invalid type: boolean `true`, expected f64"},
                             });
  EXPECT_EQ(tj::read<double>(json::parse("5")), 5.0);
  // A double can't hold this value exactly. Both sides round to 18446744073709551616, which is why
  // equality holds.
  EXPECT_EQ(tj::read<double>(json::parse("18446744073709551615")), 18446744073709551615.0);
  // No number or text counts as a truth value, so 1 and "true" are refused.
  check_table<bool>("bool", {
                                {"true", ""},
                                {"false", ""},
                                {"1", "invalid type: integer `1`, expected a boolean"},
                                {"\"true\"", "invalid type: string \"true\", expected a boolean"},
                                {"null", "invalid type: null, expected a boolean"},
                            });
}

TEST(JsonReaderComposite, OptionalAndListReaders) {
  // The optional reader only adds null as a legal input. Other values go by the inner type's
  // rules, and the message still says "expected i64" with no mention of null.
  check_table<std::optional<std::int64_t>>("optional i64", {
                                                               {"null", ""},
                                                               {"3", ""},
                                                               {"\"3\"", "invalid type: string \"3\", expected i64"},
                                                           });
  EXPECT_FALSE(tj::read<std::optional<std::string>>(json(nullptr)).has_value());
  // A bad entry fails the whole list with the entry's own message, without its index. A lone value
  // is not wrapped into a list.
  check_table<std::vector<std::int64_t>>("list i64",
                                         {
                                             {"[]", ""},
                                             {"[1,2,3]", ""},
                                             {"{}", "invalid type: map, expected a sequence"},
                                             {"1", "invalid type: integer `1`, expected a sequence"},
                                             {"[1,\"2\"]", "invalid type: string \"2\", expected i64"},
                                             {"[1,2.0]", "invalid type: floating point `2.0`, expected i64"},
                                         });
  // Entries keep their input order; 3, 1, 2 must not come back sorted.
  EXPECT_EQ(tj::read<std::vector<std::int64_t>>(json::parse("[3,1,2]")), (std::vector<std::int64_t>{3, 1, 2}));
}

namespace {
// Mixes a required string, an optional and a required integer. The default 0 is no fallback for a
// missing key: without amount_minor the read fails.
struct Pair {
  std::string label;
  std::optional<std::string> note;
  std::int64_t amount_minor = 0;
};

// The order of the field list matters twice: it fixes the array positions, so ["x",null,7] fills
// label, note and amount_minor, and it decides which missing key is reported, so {} names label.
Pair read_pair(const std::string& text) {
  return tj::read_record<Pair>(json::parse(text), "Pair", tj::field("label", &Pair::label),
                               tj::field("note", &Pair::note), tj::field("amount_minor", &Pair::amount_minor));
}

// One field only, to reach the singular "1 element" wording.
struct One {
  std::int64_t id = 0;
};

// Follows the same rule as message_of, but goes through read_pair because these records are read
// from an explicit field list.
std::string record_message(const std::string& text) {
  try {
    (void)read_pair(text);
    return "";
  } catch (const tj::ReadError& e) {
    return e.what();
  }
}
}  // namespace

TEST(JsonReaderRecord, ReadsObjectsAndArraysWithFixedMessages) {
  // Keys are case-sensitive, and unknown ones are ignored whatever they hold. An object may leave
  // out note, but an array may not: two entries are too few and the message names the struct with
  // its count, while four are too many and get the general wording.
  const std::vector<Golden> table = {
      {R"({"label":"x","amount_minor":5})", ""},
      {R"({"label":"","note":null,"amount_minor":5,"other":{"deep":[1]}})", ""},
      {R"({"amount_minor":5})", "missing field `label`"},
      {R"({})", "missing field `label`"},
      {R"({"Label":"x","amount_minor":5})", "missing field `label`"},
      {R"({"label":"x"})", "missing field `amount_minor`"},
      // A wrong value found while reading the keys wins over a missing field.
      {R"({"amount_minor":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"label":"x","note":3,"amount_minor":1})", "invalid type: integer `3`, expected a string"},
      {R"(["x",null,7])", ""},
      {R"(["x",null])", "invalid length 2, expected struct Pair with 3 elements"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements"},
      {R"(["x",null,7,8])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair"},
      {R"(null)", "invalid type: null, expected struct Pair"},
      {R"(12)", "invalid type: integer `12`, expected struct Pair"},
  };
  for (const auto& row : table) EXPECT_EQ(record_message(row.input), row.expected) << row.input;

  Pair p = read_pair(R"({"label":"Séance","note":"n","amount_minor":-3})");
  EXPECT_EQ(p.label, "Séance");
  EXPECT_EQ(p.note, "n");
  EXPECT_EQ(p.amount_minor, -3);
  // Null in an array position gives no value, just as a null key does in an object.
  EXPECT_FALSE(read_pair(R"(["x",null,7])").note.has_value());

  try {
    (void)tj::read_record<One>(json::array(), "One", tj::field("id", &One::id));
    // Without this, a read that wrongly succeeded would skip the catch block and the test would
    // pass.
    FAIL() << "an empty array is too short";
  } catch (const tj::ReadError& e) {
    // what() returns a C string, so the text has to be compared, not the pointers.
    EXPECT_STREQ(e.what(), "invalid length 0, expected struct One with 1 element");
  }
}
