// Our BERT WordPiece tokenizer against hand-worked ids over a small vocabulary, and the refusal
// of any tokenizer.json component it does not implement.
#include "services/ai/wordpiece_tokenizer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <regex.h>

#include <nlohmann/json.hpp>

namespace tolvarek_test {
namespace {

namespace ai = tolvarek_desktop::services::ai;
using nlohmann::json;

// A token's position is its id, and tests use some ids as plain numbers: [CLS] is 2, [SEP] is 3
// and "l" is 4. New entries therefore belong at the end. The "##" pieces can only continue a word,
// not start one.
const std::vector<std::string> kVocab = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "l",  "'",     "angoisse", "anxiete",
                                         "jean",  "-",     "luc",   "14",    ":",  "30",    "som",      "##meil",
                                         "##s",   "中",    "文",    "$",     "et", "naive", "cafe",     "i"};

// Builds a small but complete tokenizer.json that the tests then alter. The ids 2 and 3 in the
// post-processor must agree with the positions of [CLS] and [SEP] in kVocab. With strip_accents
// null, BERT's normaliser follows the lowercase setting, so accents are removed here.
json tokenizer_doc(std::size_t max_chars = 100) {
  json vocab = json::object();
  for (std::size_t i = 0; i < kVocab.size(); ++i) vocab[kVocab[i]] = i;
  return {{"normalizer",
           {{"type", "BertNormalizer"},
            {"clean_text", true},
            {"handle_chinese_chars", true},
            {"strip_accents", nullptr},
            {"lowercase", true}}},
          {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
          {"post_processor", {{"type", "BertProcessing"}, {"cls", {"[CLS]", 2}}, {"sep", {"[SEP]", 3}}}},
          {"decoder", {{"type", "WordPiece"}}},
          {"model",
           {{"type", "WordPiece"},
            {"unk_token", "[UNK]"},
            {"continuing_subword_prefix", "##"},
            {"max_input_chars_per_word", max_chars},
            {"vocab", vocab}}}};
}

// Returns null after recording the load error, so callers assert on the pointer before using it.
std::shared_ptr<ai::WordPieceTokenizer> tokenizer(const json& doc = tokenizer_doc()) {
  auto t = ai::WordPieceTokenizer::from_json(doc.dump());
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return t ? t.value() : nullptr;
}

// Turns ids back into text so that failures are readable. An id outside the vocabulary makes at()
// throw.
std::vector<std::string> tokens(const ai::Encoding& e) {
  std::vector<std::string> out;
  for (auto id : e.ids) out.push_back(kVocab.at(static_cast<std::size_t>(id)));
  return out;
}

TEST(WordPieceTokenizer, EncodesAsBertDoes) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  // Pieces are listed without the [CLS] and [SEP] frame, which the loop adds. "sommeils" takes the
  // longest known prefix "som", then "##meil", then "##s". "sommeilx" gets as far as "x", finds no
  // "##x", and the whole word becomes one [UNK]. "etet" fails likewise: "et" is known but "##et"
  // is not.
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"L'Angoisse", {"l", "'", "angoisse"}},
      {"ANXIÉTÉ", {"anxiete"}},  // accents stripped after NFD, then lower case
      {"Jean-Luc\t14:30", {"jean", "-", "luc", "14", ":", "30"}},
      {"sommeils", {"som", "##meil", "##s"}},               // greedy longest match
      {"sommeilx", {"[UNK]"}},                              // a word that fails is one [UNK]
      {"中文", {"中", "文"}},                               // ideographs split
      {"cafe\u0301 na\u00efve $", {"cafe", "naive", "$"}},  // combining and precomposed accents; ASCII symbol
      {"et\u200b\x01"
       "et",
       {"[UNK]"}},  // format and control characters dropped: "etet"
      {"", {}},
      {"   \n ", {}},
  };
  for (const auto& c : cases) {
    auto e = t->encode(c.text);
    std::vector<std::string> want = {"[CLS]"};
    want.insert(want.end(), c.pieces.begin(), c.pieces.end());
    want.push_back("[SEP]");
    EXPECT_EQ(tokens(e), want) << c.text;
    // A single text is one segment, so there must be exactly one zero for each id, the frame
    // tokens included.
    EXPECT_EQ(e.type_ids, std::vector<std::int64_t>(e.ids.size(), 0)) << c.text;
  }
}

TEST(WordPieceTokenizer, InvalidUtf8AndOverlongWordsDoNotFail) {
  // With the limit lowered to 5, "angoisse" has 8 characters and becomes [UNK] although the
  // vocabulary contains it.
  auto t = tokenizer(tokenizer_doc(5));
  ASSERT_TRUE(t);
  EXPECT_EQ(tokens(t->encode("angoisse l")), (std::vector<std::string>{"[CLS]", "[UNK]", "l", "[SEP]"}));
  // The two invalid bytes produce no token of their own and do not spoil the "l" before them.
  EXPECT_EQ(tokens(t->encode(std::string("l\xff\xfe'"))), (std::vector<std::string>{"[CLS]", "l", "'", "[SEP]"}));
}

TEST(WordPieceTokenizer, TruncatesAt512TokensKeepingSep) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  std::string text;
  // 700 words and the two frame tokens would make 702 ids. Cutting to 512 leaves room for 510
  // words at indexes 1 to 510, with [SEP] at 511, so index 510 must still be an "l".
  for (int i = 0; i < 700; ++i) text += "l ";
  auto e = t->encode(text);
  ASSERT_EQ(e.ids.size(), 512u);
  EXPECT_EQ(e.ids.front(), 2);
  EXPECT_EQ(e.ids.back(), 3);
  EXPECT_EQ(e.ids[510], 4);
}

TEST(WordPieceTokenizer, TemplateProcessingGivesTheSameFrame) {
  auto doc = tokenizer_doc();
  // Describes the frame as a template, [CLS], then the text as sequence A, then [SEP], in place of
  // the BertProcessing form used by the other tests.
  doc["post_processor"] = {{"type", "TemplateProcessing"},
                           {"single",
                            {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
                             {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                             {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}}}};
  auto t = tokenizer(doc);
  ASSERT_TRUE(t);
  EXPECT_EQ(tokens(t->encode("l")), (std::vector<std::string>{"[CLS]", "l", "[SEP]"}));
}

TEST(WordPieceTokenizer, OtherComponentsAreRefusedByName) {
  struct Case {
    std::string field;
    json value;
    std::string error;
  } cases[] = {
      {"normalizer", {{"type", "Lowercase"}}, "unsupported tokenizer component: normalizer `Lowercase`"},
      {"normalizer", nullptr, "unsupported tokenizer component: normalizer `null`"},
      {"pre_tokenizer", {{"type", "Metaspace"}}, "unsupported tokenizer component: pre_tokenizer `Metaspace`"},
      {"model", {{"type", "BPE"}}, "unsupported tokenizer component: model `BPE`"},
      {"post_processor",
       {{"type", "RobertaProcessing"}},
       "unsupported tokenizer component: post_processor `RobertaProcessing`"},
  };
  for (const auto& c : cases) {
    // Starts from a fresh valid document each time, so the replaced component is the only possible
    // cause of the refusal.
    auto doc = tokenizer_doc();
    doc[c.field] = c.value;
    auto t = ai::WordPieceTokenizer::from_json(doc.dump());
    ASSERT_FALSE(t) << c.field;
    EXPECT_EQ(t.error(), c.error);
  }
  auto garbage = ai::WordPieceTokenizer::from_json("{not json");
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().find("not valid JSON"), std::string::npos);
}

// Oniguruma's library defines regcomp/regexec too; with the tokenizer loaded, the process must
// still use the C library's (the test framework's own matchers do).
TEST(WordPieceTokenizer, LeavesThePosixRegexOfTheCLibraryInPlace) {
  // Runs first so that the tokenizer has been built before the symbols are looked up.
  ASSERT_TRUE(tokenizer());
  for (void* fn : {reinterpret_cast<void*>(&regcomp), reinterpret_cast<void*>(&regexec)}) {
    Dl_info info{};
    // dladdr finds the shared object that contains an address, and it returns 0 on failure, in
    // which case info must not be used.
    ASSERT_NE(dladdr(fn, &info), 0);
    // The C library's, or the sanitizer runtime's interceptor in front of it: never Oniguruma's.
    EXPECT_EQ(std::string(info.dli_fname).find("libonig"), std::string::npos) << info.dli_fname;
  }
  // regcomp fills this structure and regexec and regfree then read it, so the calls work together
  // only if all three come from the same library.
  regex_t re;
  ASSERT_EQ(regcomp(&re, "", REG_EXTENDED | REG_NOSUB), 0);
  EXPECT_EQ(regexec(&re, "", 0, nullptr, 0), 0);
  regfree(&re);
}

}  // namespace
}  // namespace tolvarek_test
