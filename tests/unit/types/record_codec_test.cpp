/*
 * Pins down the record codec with small made-up records, each described by a Record specialisation
 * that gives its name, its field list and optional writing flags. Writing goes from a record to
 * compact or indented text, and the expected strings fix key order, nulls, number spelling and
 * escapes. Reading is tested both from an already parsed document and straight from text, where
 * repeated keys and syntax faults can also be seen. Most checks compare whole texts or whole error
 * messages, so a change of wording in the codec shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "types/json_reader.h"
#include "types/json_writer.h"
#include "types/record.h"
#include "types/record_test_support.h"

namespace tolvarek_types {

// One field of every kind, declared out of alphabetical order so that the written order shows.
struct CodecInner {
  // Required, so `{}` is refused with a missing field `name`, while `rank` may be left out of an
  // object.
  std::string name;
  std::optional<std::int64_t> rank;
};
// The codec finds a type's fields through this specialisation, so it has to be declared before any
// code that reads or writes the type. The order of the tuple, not of the struct, sets both the
// written key order and the positions of the array form: `["n",4]` means name `n`, rank 4.
template <>
struct Record<CodecInner> {
  static constexpr std::string_view name = "CodecInner";
  static constexpr auto fields =
      std::tuple{json::field("name", &CodecInner::name), json::field("rank", &CodecInner::rank)};
};

struct CodecSample {
  std::string zeta;
  // The scalar initialisers matter because the tests create a CodecSample without braces; without
  // them the number and flag fields would hold indeterminate values when written.
  std::int64_t integer = 0;
  std::uint64_t count = 0;
  std::uint32_t small = 0;
  double number = 0.0;
  bool flag = false;
  // Missing and null both read as an empty optional here, whereas the plain lists below must be
  // present and refuse null.
  std::optional<std::string> maybe;
  std::vector<std::string> words;
  std::optional<CodecInner> inner;
  std::vector<CodecInner> inners;
};
template <>
struct Record<CodecSample> {
  // This name appears in the expected error texts, so it has to match them letter by letter.
  static constexpr std::string_view name = "CodecSample";
  static constexpr auto fields =
      std::tuple{json::field("zeta", &CodecSample::zeta),     json::field("integer", &CodecSample::integer),
                 json::field("count", &CodecSample::count),   json::field("small", &CodecSample::small),
                 json::field("number", &CodecSample::number), json::field("flag", &CodecSample::flag),
                 json::field("maybe", &CodecSample::maybe),   json::field("words", &CodecSample::words),
                 json::field("inner", &CodecSample::inner),   json::field("inners", &CodecSample::inners)};
};

// A record whose first field also answers to a second key.
struct CodecAliased {
  // Written as `ident`, but read from `ident` or `id`. Having both in one object counts as a
  // duplicate.
  std::string ident;
  std::optional<std::string> note;
  std::optional<CodecInner> inner;
};
template <>
struct Record<CodecAliased> {
  static constexpr std::string_view name = "CodecAliased";
  // The two-key form of json::field takes the main key first. That one is used for writing and in
  // messages, so even `{"id":"a","id":"b"}` is reported as a duplicate of `ident`.
  static constexpr auto fields =
      std::tuple{json::field("ident", "id", &CodecAliased::ident), json::field("note", &CodecAliased::note),
                 json::field("inner", &CodecAliased::inner)};
};

// The two written forms of a record's flags: keys sorted at every level, and absent values left out.
struct CodecSorted {
  std::string zeta;
  std::optional<CodecAliased> nested;
  std::vector<CodecAliased> list;
  bool alpha = false;
};
template <>
struct Record<CodecSorted> {
  static constexpr std::string_view name = "CodecSorted";
  // The flag reaches into nested records that do not set it themselves. A CodecAliased written
  // alone gives ident, note, inner; inside this record it gives ident, inner, note.
  static constexpr bool keys_sorted = true;
  static constexpr auto fields =
      std::tuple{json::field("zeta", &CodecSorted::zeta), json::field("nested", &CodecSorted::nested),
                 json::field("list", &CodecSorted::list), json::field("alpha", &CodecSorted::alpha)};
};

struct CodecLeftOut {
  std::string ident;
  std::optional<std::string> note;
  std::optional<std::int64_t> rank;
  std::optional<CodecInner> inner;
  double number = 0.0;
};
template <>
struct Record<CodecLeftOut> {
  static constexpr std::string_view name = "CodecLeftOut";
  // Unlike the sorting flag, this one covers just the record's own fields. An `inner` that is
  // present but has no rank is still written as `{"name":"in","rank":null}`.
  static constexpr bool absent_left_out = true;
  static constexpr auto fields =
      std::tuple{json::field("ident", &CodecLeftOut::ident), json::field("note", &CodecLeftOut::note),
                 json::field("rank", &CodecLeftOut::rank), json::field("inner", &CodecLeftOut::inner),
                 json::field("number", &CodecLeftOut::number)};
};

}  // namespace tolvarek_types

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::read_message;
using tolvarek_types::testing::read_text_message;
using tolvarek_types::testing::ReadCase;

// Writes a whole sample and cuts out the value of `number`. The 9 is the length of `"number":`,
// and the cut ends at the next comma, which works because `flag` follows `number` in the field
// list and a JSON number contains no comma.
std::string number_text(double v) {
  CodecSample s;
  s.number = v;
  const std::string text = to_json_text(s);
  const auto from = text.find("\"number\":") + 9;
  return text.substr(from, text.find(',', from) - from);
}

// Returns the JSON spelling of a text, quotes included, by cutting a fixed head and tail off a
// written CodecInner. For `plain` the whole is 28 characters; taking away the 8 of the head and
// the 13 of the tail leaves the 7 of `"plain"`. It relies on `rank` staying empty and coming last.
std::string text_of(const std::string& value) {
  CodecInner inner;
  inner.name = value;
  const std::string text = to_json_text(inner);
  const std::string prefix = "{\"name\":";
  return text.substr(prefix.size(), text.size() - prefix.size() - std::string(",\"rank\":null}").size());
}

}  // namespace

TEST(RecordCodecWrite, CompactInDeclarationOrderWithEveryKey) {
  // Nothing is set, so this shows what each kind writes by default: empty lists become `[]` and
  // empty optionals become null, and neither key is dropped.
  CodecSample empty;
  EXPECT_EQ(to_json_text(empty),
            R"({"zeta":"","integer":0,"count":0,"small":0,"number":0.0,"flag":false,"maybe":null,"words":[],)"
            R"("inner":null,"inners":[]})");

  CodecSample full;
  full.zeta = "z";
  // The extreme values show that no integer passes through a double or a narrower type on the way
  // out. The largest `count` does not fit a signed 64-bit integer either, so it needs an unsigned
  // path.
  full.integer = std::numeric_limits<std::int64_t>::min();
  full.count = std::numeric_limits<std::uint64_t>::max();
  full.small = std::numeric_limits<std::uint32_t>::max();
  full.number = 60.5;
  full.flag = true;
  // An optional holding an empty text is present and is written as `""`, not as null.
  full.maybe = "";
  full.words = {"a", "b"};
  full.inner = CodecInner{"in", 3};
  full.inners = {CodecInner{"x", std::nullopt}, CodecInner{"y", -1}};
  EXPECT_EQ(to_json_text(full),
            R"({"zeta":"z","integer":-9223372036854775808,"count":18446744073709551615,"small":4294967295,)"
            R"("number":60.5,"flag":true,"maybe":"","words":["a","b"],"inner":{"name":"in","rank":3},)"
            R"("inners":[{"name":"x","rank":null},{"name":"y","rank":-1}]})");

  // The ordered document keeps the same order for whoever serialises it later.
  const nlohmann::ordered_json doc = to_json(full);
  // Collected by iteration, because comparing documents would not state the order as plainly. A
  // plain nlohmann::json would sort its keys and start with `count`.
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "integer", "count", "small", "number", "flag", "maybe", "words",
                                            "inner", "inners"}));
}

TEST(RecordCodecWrite, SortedKeysAtEveryLevelAndAbsentValuesLeftOut) {
  CodecSorted sorted;
  sorted.zeta = "z";
  // The nested record and the list element have `inner` and `note` in the opposite order in their
  // own field list, so the expected text shows that sorting reaches both places.
  sorted.nested = CodecAliased{"n", std::nullopt, CodecInner{"in", 1}};
  sorted.list = {CodecAliased{"a", "b", std::nullopt}};
  EXPECT_EQ(to_json_text(sorted), R"({"alpha":false,"list":[{"ident":"a","inner":null,"note":"b"}],)"
                                  R"("nested":{"ident":"n","inner":{"name":"in","rank":1},"note":null},"zeta":"z"})");
  EXPECT_EQ(to_json_text(CodecSorted{}), R"({"alpha":false,"list":[],"nested":null,"zeta":""})");
  // Reading does not depend on the order.
  const auto back = json::read<CodecSorted>(nlohmann::json::parse(to_json_text(sorted)));
  // The records define no equality operator, so their written texts are compared instead.
  EXPECT_EQ(to_json_text(back), to_json_text(sorted));

  // Only empty optionals go: an empty text, a zero and a number written as null stay.
  CodecLeftOut bare;
  bare.number = std::nan("");
  EXPECT_EQ(to_json_text(bare), R"({"ident":"","number":null})");
  // Filled in declaration order. The optionals hold an empty text and a zero, which makes them
  // present, so their keys must be written.
  CodecLeftOut full{"i", "", 0, CodecInner{"in", std::nullopt}, 1.5};
  EXPECT_EQ(to_json_text(full), R"({"ident":"i","note":"","rank":0,"inner":{"name":"in","rank":null},"number":1.5})");
}

TEST(RecordCodecWrite, ListsAndAbsentRecords) {
  EXPECT_EQ(to_json_text(std::vector<CodecInner>{}), "[]");
  // Each element is a full record with all its keys, so the second one keeps its null rank.
  EXPECT_EQ(to_json_text(std::vector<CodecInner>{{"a", 1}, {"b", std::nullopt}}),
            R"([{"name":"a","rank":1},{"name":"b","rank":null}])");
  // An absent record is the bare value null, while the empty list above is `[]`; a consumer can
  // tell the two apart.
  EXPECT_EQ(to_json_text(std::optional<CodecInner>{}), "null");
  EXPECT_EQ(to_json_text(std::optional<CodecInner>{CodecInner{"a", 2}}), R"({"name":"a","rank":2})");
}

// Whole floats keep ".0": the interface reads both forms alike, and the reader's "found" texts
// print floats the same way, so a value looks identical in a reply and in an error.
TEST(RecordCodecWrite, NumbersInShortestRoundTripFormWholeValuesWithPointZero) {
  // The table covers the switch between plain and exponent spelling: 1e14 is written out in full
  // with `.0`, while 1e15 becomes `1e+15`. Exponents have at least two digits, as in `1e-07`.
  // Values that are not finite have no JSON number form and become null.
  const std::vector<std::pair<double, std::string>> table = {
      {60.0, "60.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {60.5, "60.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-12.34, "-12.34"},
      {123456789.0, "123456789.0"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {1e20, "1e+20"},
      {1e-7, "1e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      // Shares and averages whose shortest form is one digit shorter than a 17-digit spelling.
      {100.0 * 15 / 187, "8.02139037433155"},
      {100.0 * 136 / 167, "81.437125748503"},
      {0.35941156803744567, "0.3594115680374457"},
      {3.5561693938148423e-26, "3.556169393814842e-26"},
      {-3.4077362267111672e+16, "-3.407736226711167e+16"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Finite values go through three checks: the written text, the same spelling inside an error
  // message, and reading back. The others are skipped after the first check, because null does not
  // read back as a number.
  for (const auto& [value, text] : table) {
    EXPECT_EQ(number_text(value), text) << value;
    if (std::isfinite(value)) {
      EXPECT_EQ(json::describe_found(nlohmann::json::parse(text)), "floating point `" + text + "`");
      const double back = json::read<double>(nlohmann::json::parse(text));
      // Exact equality is intended, since the shortest form must still identify the same double.
      // For 0.1 + 0.2 that takes all 17 digits; a shorter `0.3` would read back as a different
      // value.
      EXPECT_EQ(back, value);
      // Needed besides the comparison above because -0.0 equals 0.0, so a lost sign would go
      // unnoticed there.
      EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
    }
  }
  // An optional number that is not finite is null as well, never a text.
  EXPECT_EQ(json::compact_text(json::write(std::optional<double>(std::nan("")))), "null");
  // Floats are reprinted wherever they sit; digits inside texts are left alone.
  const nlohmann::ordered_json doc = {{"share", 100.0 * 15 / 187},
                                      {"text", "8.021390374331551 \"1e+15\" -0.30000000000000004"},
                                      {"list", {1, -2, 100.0 * 30 / 187, -0.0, 1e300}},
                                      {"nested", {{"k", 32.085561497326204}}}};
  // The integers 1 and -2 stay without `.0`, since they are stored as integers and not as floats.
  // The text member holds number-like digits next to escaped quotes, so a printer that lost track
  // of where a string ends would change it.
  EXPECT_EQ(json::compact_text(doc),
            R"({"share":8.02139037433155,"text":"8.021390374331551 \"1e+15\" -0.30000000000000004",)"
            R"("list":[1,-2,16.0427807486631,-0.0,1e+300],"nested":{"k":32.0855614973262}})");
  // Indentation must not change the number spelling: the same floats appear as in the compact
  // form, with two spaces per level and no newline at the end.
  EXPECT_EQ(json::indented_text(doc),
            "{\n  \"share\": 8.02139037433155,\n  \"text\": \"8.021390374331551 \\\"1e+15\\\" -0.30000000000000004\",\n"
            "  \"list\": [\n    1,\n    -2,\n    16.0427807486631,\n    -0.0,\n    1e+300\n  ],\n"
            "  \"nested\": {\n    \"k\": 32.0855614973262\n  }\n}");
}

TEST(RecordCodecWrite, TextEscapesOnlyQuoteBackslashAndControlCharacters) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"Séance à 14h — ok 😀", "\"Séance à 14h — ok 😀\""},
      // Bytes that are not UTF-8 are replaced, never a failed reply.
      {"x\xffy", "\"x\xEF\xBF\xBDy\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [value, text] : table) EXPECT_EQ(text_of(value), text) << value;
}

TEST(RecordCodecRead, KindsRangesAndMessagesOfEveryField) {
  // Holds all required fields except `inners` and no optional ones, without braces, so that a case
  // can append its own keys.
  const std::string base = R"("zeta":"z","integer":1,"count":2,"small":3,"number":4,"flag":true,"words":[])";
  // The required list `inners` is added unless the case sets it.
  auto with = [&](const std::string& extra) {
    // The extra part must start with a comma or be empty. The search includes the quotes, so a
    // case that sets just `"inner"` still gets the list. For example, `,"maybe":7` ends up as
    // `...,"words":[],"maybe":7,"inners":[]}`.
    return "{" + base + extra + (extra.find("\"inners\"") == std::string::npos ? R"(,"inners":[])" : "") + "}";
  };
  // A wrong kind gives `invalid type`, and a number outside the range of its field gives `invalid
  // value`. An integer is accepted for a double, but a float is refused for an integer even when
  // it is whole: `1e2` is reported as `100.0`. Many rows with a wrong value also lack `inners`,
  // yet they report the value, because missing fields are looked for after the present ones have
  // been read. Arrays are matched by position and need exactly ten elements, with null standing
  // for an empty optional.
  tolvarek_types::testing::expect_reading<CodecSample>({
      {with(""), ""},
      {with(R"(,"maybe":null,"inner":null,"inners":[])"), ""},
      {R"({"zeta":"","integer":-9223372036854775808,"count":18446744073709551615,"small":4294967295,"number":-0.5,)"
       R"("flag":false,"words":["a"],"inners":[]})",
       ""},
      // A list is required like any other field; only optional fields may be left out.
      {R"({"zeta":"z","integer":1,"count":2,"small":3,"number":4,"flag":true,"words":[]})", "missing field `inners`"},
      {R"({"zeta":"z","integer":9223372036854775808,"count":2,"small":3,"number":4,"flag":true,"words":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"zeta":"z","integer":1,"count":-1,"small":3,"number":4,"flag":true,"words":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"zeta":"z","integer":1,"count":2,"small":4294967296,"number":4,"flag":true,"words":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"zeta":"z","integer":1,"count":2,"small":-3,"number":4,"flag":true,"words":[]})",
       "invalid value: integer `-3`, expected u32"},
      {R"({"zeta":"z","integer":1e2,"count":2,"small":3,"number":4,"flag":true,"words":[]})",
       "invalid type: floating point `100.0`, expected i64"},
      {R"({"zeta":"z","integer":1,"count":2.0,"small":3,"number":4,"flag":true,"words":[]})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"zeta":"z","integer":1,"count":2,"small":3,"number":"4","flag":true,"words":[]})",
       "invalid type: string \"4\", expected f64"},
      {R"({"zeta":"z","integer":1,"count":2,"small":3,"number":4,"flag":0,"words":[]})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"zeta":null,"integer":1,"count":2,"small":3,"number":4,"flag":true,"words":[]})",
       "invalid type: null, expected a string"},
      {with(R"(,"maybe":7)"), "invalid type: integer `7`, expected a string"},
      {R"({"zeta":"z","integer":1,"count":2,"small":3,"number":4,"flag":true,"words":null})",
       "invalid type: null, expected a sequence"},
      {R"({"zeta":"z","integer":1,"count":2,"small":3,"number":4,"flag":true,"words":[1]})",
       "invalid type: integer `1`, expected a string"},
      // Nested records follow the same rules and name themselves.
      {with(R"(,"inner":{})"), "missing field `name`"},
      {with(R"(,"inner":"x")"), "invalid type: string \"x\", expected struct CodecInner"},
      {with(R"(,"inner":["n"])"), "invalid length 1, expected struct CodecInner with 2 elements"},
      {with(R"(,"inner":["n",null])"), ""},
      {with(R"(,"inners":[{"name":"a"},{"rank":1}])"), "missing field `name`"},
      {with(R"(,"inners":[5])"), "invalid type: integer `5`, expected struct CodecInner"},
      {with(R"(,"inners":{})"), "invalid type: map, expected a sequence"},
      // Unknown and differently cased keys are skipped, whatever they hold.
      {with(R"(,"Maybe":{"deep":[[[{}]]]},"other":[1,"x",null])"), ""},
      {R"({"Zeta":"z","integer":1,"count":2,"small":3,"number":4,"flag":true,"words":[]})", "missing field `zeta`"},
      // Several faults: a wrong value wins over a missing field; the first missing field in order.
      {R"({"count":"x"})", "invalid type: string \"x\", expected u64"},
      {R"({"small":3,"flag":true})", "missing field `zeta`"},
      {R"({"zeta":"z","small":3})", "missing field `integer`"},
      {R"(["z",1,2,3,4.5,true,null,[],null,[]])", ""},
      {R"(["z",1,2,3,4.5,true,null,[],["n",1],[["m",null]]])", ""},
      {R"(["z",1,2,3,4.5,true,null,[],null])", "invalid length 9, expected struct CodecSample with 10 elements"},
      {R"(["z",1,2,3,4.5,true,null,[],null,[],0])", "invalid length 11, expected fewer elements in array"},
      {R"(["z",1.0,2,3,4.5,true,null,[],null,[]])", "invalid type: floating point `1.0`, expected i64"},
      {R"(true)", "invalid type: boolean `true`, expected struct CodecSample"},
      {R"(-1)", "invalid type: integer `-1`, expected struct CodecSample"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct CodecSample"},
  });
  // Object and array forms can be mixed: the outer record is read by key, while the element of
  // `inners` is read by position. The whole number 5 goes into the double field.
  const CodecSample s =
      tolvarek_types::testing::read_text<CodecSample>(R"({"zeta":"z","integer":-7,"count":2,"small":3,"number":5,)"
                                                      R"("flag":true,"words":["w"],"inners":[["n",4]]})");
  EXPECT_EQ(s.integer, -7);
  EXPECT_EQ(s.number, 5.0);
  EXPECT_EQ(s.words, std::vector<std::string>{"w"});
  // Stops the test on a wrong size, so that the element access below stays within the list.
  ASSERT_EQ(s.inners.size(), 1u);
  EXPECT_EQ(s.inners[0].rank, 4);
  EXPECT_FALSE(s.inner.has_value());
  EXPECT_FALSE(s.maybe.has_value());
}

TEST(RecordCodecRead, WrittenRecordsReadBackUnchanged) {
  CodecSample full;
  // The quotes, the newline and the accented letter make the reader undo escapes and keep UTF-8
  // bytes.
  full.zeta = "Zoé \"z\"\n";
  full.integer = std::numeric_limits<std::int64_t>::min();
  full.count = std::numeric_limits<std::uint64_t>::max();
  full.small = 7;
  // Its text needs 17 digits, so a writer that rounded or a reader that lost precision would
  // change the second text.
  full.number = 0.1 + 0.2;
  full.flag = true;
  full.maybe = "m";
  full.words = {"", "b"};
  full.inner = CodecInner{"in", std::nullopt};
  full.inners = {CodecInner{"x", 9}};
  const std::string text = to_json_text(full);
  // Write, read and write again must give the same text, which covers all fields at once. The next
  // line repeats this through the library's own read_json_text.
  EXPECT_EQ(to_json_text(tolvarek_types::testing::read_text<CodecSample>(text)), text);
  EXPECT_EQ(to_json_text(read_json_text<CodecSample>(text)), text);
}

TEST(RecordCodecTextRead, RepeatedKeysAliasesAndTextSyntax) {
  // Reading straight from text takes the keys in the order they stand, so the earliest fault is
  // reported and a missing field can be known only at the closing brace. That is why
  // `{"note":"n","note":"m"}` names the duplicate although `ident` is missing too. A repeated key
  // is refused before its value is looked at, as in `{"ident":"a","ident":5}`. Byte positions
  // count from 1, and a text that ends too early reports one past its end: 17 bytes give byte 18.
  const std::vector<ReadCase> table = {
      {R"({"ident":"a"})", ""},
      {R"({"id":"a"})", ""},
      {" \n\t{\"id\":\"a\"}\r\n ", ""},
      {R"({"ident":"a","note":"n","inner":{"name":"x"}})", ""},
      // The second key of a field and a repeated key are both duplicates, named by the field.
      {R"({"ident":"a","ident":"b"})", "duplicate field `ident`"},
      {R"({"id":"a","id":"b"})", "duplicate field `ident`"},
      {R"({"id":"a","ident":"b"})", "duplicate field `ident`"},
      {R"({"ident":"a","note":null,"note":"x"})", "duplicate field `note`"},
      {R"({"ident":"a","inner":{"name":"x","name":"y"}})", "duplicate field `name`"},
      // Repeated unknown keys are as unknown as single ones.
      {R"({"ident":"a","other":1,"other":2})", ""},
      // The first fault in text order wins.
      {R"({"note":5,"ident":"a","ident":"b"})", "invalid type: integer `5`, expected a string"},
      {R"({"ident":"a","ident":"b","note":5})", "duplicate field `ident`"},
      {R"({"ident":"a","ident":5})", "duplicate field `ident`"},
      {R"({"note":"n","note":"m"})", "duplicate field `note`"},
      {R"({"note":"n"})", "missing field `ident`"},
      {R"({})", "missing field `ident`"},
      {R"({"ident":["deep",[[]]]})", "invalid type: sequence, expected a string"},
      {R"({"ident":{"a":1,"a":2}})", "invalid type: map, expected a string"},
      {R"(["a",null,null])", ""},
      {R"(["a"])", "invalid length 1, expected struct CodecAliased with 3 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct CodecAliased"},
      {R"(null)", "invalid type: null, expected struct CodecAliased"},
      // Nothing but whitespace may follow the value; the message never quotes the text.
      {R"({"ident":"secret"} x)", "invalid JSON at byte 20"},
      {R"({"ident":"secret"}{})", "invalid JSON at byte 19"},
      {R"({"ident":"secret")", "invalid JSON at byte 18"},
      {"", "invalid JSON at byte 1"},
      {"{\"ident\":\"a\xff\"}", "invalid JSON at byte 12"},
  };
  // An empty result means the text was accepted, so the rows with an empty expectation are the
  // valid ones.
  for (const auto& row : table) EXPECT_EQ(read_text_message<CodecAliased>(row.input), row.expected) << row.input;

  const CodecAliased a = read_json_text<CodecAliased>(R"({"id":"p-1","inner":{"name":"c","rank":2}})");
  EXPECT_EQ(a.ident, "p-1");
  // Guards the dereference of `inner` on the next line.
  ASSERT_TRUE(a.inner.has_value());
  EXPECT_EQ(a.inner->rank, 2);
  // Written back under the field's own key.
  EXPECT_EQ(to_json_text(a), R"({"ident":"p-1","note":null,"inner":{"name":"c","rank":2}})");
  // A parsed document keeps each key once, so there the second key alone reads and both clash.
  EXPECT_EQ(read_message<CodecAliased>(R"({"id":"a"})"), "");
  EXPECT_EQ(read_message<CodecAliased>(R"({"id":"a","ident":"b"})"), "duplicate field `ident`");
}

TEST(RecordCodecTextRead, DeeplyNestedValuesNeitherCrashNorAreCopied) {
  // Deep enough that a reader or a destructor calling itself once per level would be likely to run
  // out of stack. The text opens and closes all 200000 arrays, so it is valid JSON and any failure
  // comes from the depth alone.
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  // The deep value sits under an unknown key, so it has to be skipped to its end before the
  // closing brace is reached. In the second case it stands where a text is expected, and the
  // message names just its kind, not its contents.
  EXPECT_EQ(read_text_message<CodecAliased>(R"({"ident":"a","skip":)" + nested + "}"), "");
  EXPECT_EQ(read_text_message<CodecAliased>(R"({"ident":)" + nested + "}"),
            "invalid type: sequence, expected a string");
}
