/*
 * Pins what the CSV parser returns for literal texts. Whole texts go through read_all with a
 * delimiter supplied by the case, so those results do not depend on the delimiter guess, which has
 * its own table. One more test steps a Reader by hand to see how it stops on a broken record. The
 * table loops trace their case, so a failure says which input it came from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/csv_reader.h"

namespace csv = tolvarek_desktop::domain::csv;

namespace {

using Records = std::vector<csv::Record>;

TEST(CsvReader, GoldenRecords) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    Records expected;
  };
  const Case cases[] = {
      {"empty text", "", ',', {}},
      {"LF", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"CRLF and no final break", "a;b\r\nc;d", ';', {{"a", "b"}, {"c", "d"}}},
      {"lone CR", "a,b\rc,d\r", ',', {{"a", "b"}, {"c", "d"}}},
      {"blank lines give no record", "a\n\n\r\n\rb\n", ',', {{"a"}, {"b"}}},
      {"a line of spaces is a record", "a\n  \nb", ',', {{"a"}, {"  "}, {"b"}}},
      {"nothing trimmed", " a , b ", ',', {{" a ", " b "}}},
      {"empty cells", ",,\n;", ',', {{"", "", ""}, {";"}}},
      {"quoted delimiter and doubled quote", "\"x;y\";\"say \"\"hi\"\"\"\n", ';', {{"x;y", "say \"hi\""}}},
      {"quoted line breaks kept", "\"a\r\nb\",c\n", ',', {{"a\r\nb", "c"}}},
      {"short and long records", "h1,h2,h3\nx\ny,z,w,v\n", ',', {{"h1", "h2", "h3"}, {"x"}, {"y", "z", "w", "v"}}},
      {"text after a closing quote is kept", "\"ab\"cd,e", ',', {{"abcd", "e"}}},
      {"a quote inside an unquoted cell is text", "ab\"c,d", ',', {{"ab\"c", "d"}}},
      {"empty quoted cell", "\"\",x", ',', {{"", "x"}}},
      {"BOM stays in the first cell",
       "\xEF\xBB\xBF"
       "Date,Type",
       ',',
       {{"\xEF\xBB\xBF"
         "Date",
         "Type"}}},
      {"other delimiter is text", "a;b,c", ',', {{"a;b", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto all = csv::read_all(c.text, c.delimiter);
    EXPECT_FALSE(all.error.has_value());
    EXPECT_EQ(all.records, c.expected);
  }
}

TEST(CsvReader, UnclosedQuoteStopsWithItsLine) {
  csv::Reader reader("a,b\nc,\"d\ne\n", ',');
  ASSERT_TRUE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
  ASSERT_TRUE(reader.error().has_value());
  EXPECT_EQ(*reader.error(), "quoted field opened on line 2 is never closed");
  EXPECT_FALSE(reader.next().has_value());  // reading stays stopped
}

TEST(CsvReader, DelimiterRule) {
  struct Case {
    const char* text;
    char expected;
  };
  // The more frequent character wins, and ';' needs a strict majority. In the quoted case the two
  // commas inside the quotes are counted against two ';', so the tie gives ','.
  const Case cases[] = {
      {"Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom", ';'},
      {"a;b;c,d,e", ','},          // equal counts give ','
      {"a;b,c;d,e\n;;;;;;", ','},  // only the first line counts
      {"\"x,y,z\";a;b", ','},      // quotes are not interpreted
      {"a;b\r\n", ';'},
      {"", ','},
      {"plain", ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csv::detect_delimiter(c.text), c.expected);
  }
}

}  // namespace
