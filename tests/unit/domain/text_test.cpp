#include "domain/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarek_desktop::domain;

TEST(Text, NormalizeForSearchFoldsAccentsAndCase) {
  EXPECT_EQ(text::normalize_for_search("ÉCOLE Hélène"), "ecole helene");
  EXPECT_EQ(text::normalize_for_search("Œuvre straße"), "œuvre straße");
  EXPECT_EQ(text::normalize_for_search(""), "");
  EXPECT_EQ(text::normalize_for_search("e\xCC\x81"), "e");  // decomposed input
  // Plain ASCII: letters lowered, everything else as it came (NUL and controls included).
  EXPECT_EQ(text::normalize_for_search("DUPONT Jean-Luc 14:30 [Z@`{~]"), "dupont jean-luc 14:30 [z@`{~]");
  EXPECT_EQ(text::normalize_for_search(std::string("A\0B\x1F\x7F", 5)), std::string("a\0b\x1F\x7F", 5));
  EXPECT_EQ(text::normalize_for_search("Istanbul IJ"), "istanbul ij");  // no Turkish or Dutch casing
  // Latin-1 letters, alone and beside text that needs the whole Unicode path.
  EXPECT_EQ(text::normalize_for_search("ÀÉÎÕÜÇÑÆØÞßÿ µ\xC2\xA0x"), "aeioucnæøþßy µ\xC2\xA0x");
  EXPECT_EQ(text::normalize_for_search("Éloïse Œ Ğ"), "eloise œ g");
  EXPECT_EQ(text::normalize_for_search("É\xC3"), text::normalize_for_search("e\xC3"));  // a cut character
}

TEST(Text, LossyTextReplacesInvalidBytes) {
  EXPECT_EQ(text::to_text_lossy("plain/é"), "plain/é");
  EXPECT_EQ(text::to_text_lossy("a\xff"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text::to_text_lossy("\xc3"), "\xEF\xBF\xBD");
  EXPECT_EQ(text::to_text_lossy("\xe2\x82\xac\xe2\x82"), "\xe2\x82\xac\xEF\xBF\xBD");
  EXPECT_EQ(text::to_text_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Valid text of every sequence length comes out as it went in.
  EXPECT_EQ(text::to_text_lossy("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
  // Overlong forms and code points above U+10FFFF are invalid byte by byte.
  EXPECT_EQ(text::to_text_lossy("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::to_text_lossy("\xf4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // A cut 4-byte sequence is one replacement, and the text after it survives.
  EXPECT_EQ(text::to_text_lossy("\xf0\x9f\x98!"), "\xEF\xBF\xBD!");
}

TEST(Text, TrimCutsUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f ", ""},
      {"{\"a\": 1}", "{\"a\": 1}"},  // printable ends, inner blank kept
      {"\t x y \r\n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},    // U+00A0 and U+3000
      {"\xC2\x85x\xE2\x80\xA8", "x"},    // U+0085 and U+2028
      {"\x1Fx\x1C", "\x1Fx\x1C"},        // separators without the White_Space property stay
      {"\x7F x \x7F", "\x7F x \x7F"},    // DEL is no white space either
      {" \xFF x \xC3 ", "\xFF x \xC3"},  // bytes that are not UTF-8 are kept as they are
      {"é ", "é"},
      {"\xC2\xA0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::trim(c.in), c.out);
  }
}

// The placeholders of e-mail templates and invoice number formats: every occurrence, never inside
// what was put in, and an empty needle leaves the text alone instead of looping.
TEST(Text, ReplaceAllReplacesEveryOccurrenceOnce) {
  struct Case {
    std::string text, from, to, want;
  } cases[] = {
      {"Bonjour {{prenom}}, {{prenom}} !", "{{prenom}}", "Zoé", "Bonjour Zoé, Zoé !"},
      {"{YYYY}-{YYYY}", "{YYYY}", "{YYYY}{YYYY}", "{YYYY}{YYYY}-{YYYY}{YYYY}"},
      {"aaa", "aa", "b", "ba"},
      {"sans marque", "{{nom}}", "X", "sans marque"},
      {"texte", "", "X", "texte"},
      {"", "x", "y", ""},
      {"{{nom}}", "{{nom}}", "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    tolvarek_desktop::domain::text::replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.want) << c.text << " / " << c.from;
  }
}
