#include "types/string_literal.h"

#include <gtest/gtest.h>

#include <string>

using tolvarek_types::kJsonLiteral;
using tolvarek_types::kMessageLiteral;
using tolvarek_types::kTomlLiteral;
using tolvarek_types::string_literal;

namespace {

struct Case {
  std::string text;
  const char* json;     // log lines
  const char* toml;     // the account's config file
  const char* message;  // found strings in reader messages
};

// "\xEF\xBF\xBD" is U+FFFD.
const Case kCases[] = {
    {"", R"("")", R"("")", R"("")"},
    {"plain text", R"("plain text")", R"("plain text")", R"("plain text")"},
    {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")", R"("say \"hi\" \\ bye")", R"("say \"hi\" \\ bye")"},
    {"a\nb\rc\td", R"("a\nb\rc\td")", R"("a\nb\rc\td")", R"("a\nb\rc\td")"},
    {"\b\f", R"("\u0008\u000c")", R"("\b\f")", R"("\u{8}\u{c}")"},
    {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001F")", R"("\u{0}\u{1}\u{1f}")"},
    {"\x1b[0m", R"("\u001b[0m")", R"("\u001B[0m")", R"("\u{1b}[0m")"},
    {"del\x7f", "\"del\x7f\"", R"("del\u007F")", R"("del\u{7f}")"},
    {"Éléonore €😀", "\"Éléonore €😀\"", "\"Éléonore €😀\"", "\"Éléonore €😀\""},
    // Bytes that are not UTF-8: replaced byte by byte in JSON, kept by the other two.
    {"a\xff"
     "b",
     "\"a\xEF\xBF\xBD"
     "b\"",
     "\"a\xff"
     "b\"",
     "\"a\xff"
     "b\""},
    {"\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xe2\x82\"", "\"\xe2\x82\""},
    {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xc0\xaf\"", "\"\xc0\xaf\""},
    {"\xed\xa0\x80!", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\"", "\"\xed\xa0\x80!\"", "\"\xed\xa0\x80!\""},
    {"\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xf4\x90\x80\x80\"",
     "\"\xf4\x90\x80\x80\""},
    // A valid sequence right after a broken one survives.
    {"\xc3\xc3\xa9", "\"\xEF\xBF\xBD\xc3\xa9\"", "\"\xc3\xc3\xa9\"", "\"\xc3\xc3\xa9\""},
};

}  // namespace

TEST(StringLiteral, EachStyleEscapesWhatItsReaderNeeds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(string_literal(c.text), c.json);
    EXPECT_EQ(string_literal(c.text, kJsonLiteral), c.json);
    EXPECT_EQ(string_literal(c.text, kTomlLiteral), c.toml);
    EXPECT_EQ(string_literal(c.text, kMessageLiteral), c.message);
  }
}

TEST(StringLiteral, AppendsAfterWhatIsAlreadyThere) {
  std::string out = "{\"k\":";
  tolvarek_types::append_string_literal(out, "v\"");
  out += '}';
  EXPECT_EQ(out, R"({"k":"v\""})");
}

// An error quotes the start of a value only: 80 characters (not bytes), then "…"; a value of 80
// characters or fewer is quoted whole. Invalid bytes count one each and are never split.
TEST(QuotedPrefix, KeepsEightyCharactersThenAnEllipsis) {
  using tolvarek_types::quoted_prefix;
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "é";
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {std::string(79, 'a'), std::string(79, 'a')},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::string(80, 'a') + "…"},
      {std::string(50u << 20, 'a'), std::string(80, 'a') + "…"},
      {accents, accents.substr(0, 160) + "…"},
      {accents.substr(0, 160), accents.substr(0, 160)},
      {std::string(79, 'a') + "\xff\xfe", std::string(79, 'a') + "\xff…"},
      {std::string(79, 'a') + "😀😀", std::string(79, 'a') + "😀…"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_prefix(c.text), c.quoted) << c.text.size();
  EXPECT_EQ(quoted_prefix("abcdef", 3), "abc…");
}
