// Our BERT WordPiece tokenizer against hand-worked ids over a small vocabulary, the refusal of any
// tokenizer.json component it does not implement, and its table-driven paths against the general
// ones (ICU over the whole text, the Oniguruma word pattern) and a plain greedy WordPiece.
#include "services/search/sentence_model/wordpiece_tokenizer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <regex.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>

namespace tolvarek_test {
namespace {

namespace ai = tolvarek_desktop::services::ai;
using nlohmann::json;

const std::vector<std::string> kVocab = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "l",  "'",     "angoisse", "anxiete",
                                         "jean",  "-",     "luc",   "14",    ":",  "30",    "som",      "##meil",
                                         "##s",   "中",    "文",    "$",     "et", "naive", "cafe",     "i"};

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

std::shared_ptr<ai::WordPieceTokenizer> tokenizer(const json& doc = tokenizer_doc()) {
  auto t = ai::WordPieceTokenizer::from_json(doc.dump());
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return t ? t.value() : nullptr;
}

std::vector<std::string> tokens(const ai::Encoding& e) {
  std::vector<std::string> out;
  for (auto id : e.ids) out.push_back(kVocab.at(static_cast<std::size_t>(id)));
  return out;
}

TEST(WordPieceTokenizer, EncodesAsBertDoes) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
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
    EXPECT_EQ(e.type_ids, std::vector<std::int64_t>(e.ids.size(), 0)) << c.text;
  }
}

TEST(WordPieceTokenizer, InvalidUtf8AndOverlongWordsDoNotFail) {
  auto t = tokenizer(tokenizer_doc(5));
  ASSERT_TRUE(t);
  EXPECT_EQ(tokens(t->encode("angoisse l")), (std::vector<std::string>{"[CLS]", "[UNK]", "l", "[SEP]"}));
  EXPECT_EQ(tokens(t->encode(std::string("l\xff\xfe'"))), (std::vector<std::string>{"[CLS]", "l", "'", "[SEP]"}));
}

TEST(WordPieceTokenizer, TruncatesAt512TokensKeepingSep) {
  auto t = tokenizer();
  ASSERT_TRUE(t);
  std::string text;
  for (int i = 0; i < 700; ++i) text += "l ";
  auto e = t->encode(text);
  ASSERT_EQ(e.ids.size(), 512u);
  EXPECT_EQ(e.ids.front(), 2);
  EXPECT_EQ(e.ids.back(), 3);
  EXPECT_EQ(e.ids[510], 4);
}

TEST(WordPieceTokenizer, TemplateProcessingGivesTheSameFrame) {
  auto doc = tokenizer_doc();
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

std::string hex(const std::string& s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
    out.push_back(' ');
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Every combination of the normaliser's four switches.
std::vector<std::shared_ptr<ai::WordPieceTokenizer>> every_normalizer() {
  std::vector<std::shared_ptr<ai::WordPieceTokenizer>> out;
  for (int bits = 0; bits < 16; ++bits) {
    auto doc = tokenizer_doc();
    doc["normalizer"]["clean_text"] = (bits & 1) != 0;
    doc["normalizer"]["handle_chinese_chars"] = (bits & 2) != 0;
    doc["normalizer"]["strip_accents"] = (bits & 4) != 0;
    doc["normalizer"]["lowercase"] = (bits & 8) != 0;
    out.push_back(tokenizer(doc));
  }
  return out;
}

// The table-driven normalisation, split and encoding give what the general paths give.
void expect_same_as_general(const ai::WordPieceTokenizer& t, const std::string& text, const std::string& label) {
  const std::string normalized = t.normalize_general(text);
  ASSERT_EQ(t.normalize(text), normalized) << label << " [" << hex(text) << "]";
  ASSERT_EQ(t.pre_tokenize(normalized), t.pre_tokenize_general(normalized)) << label << " [" << hex(text) << "]";
  const auto fast = t.encode(text);
  const auto general = t.encode_general(text);
  ASSERT_EQ(fast.ids, general.ids) << label << " [" << hex(text) << "]";
  ASSERT_EQ(fast.type_ids, general.type_ids) << label;
}

TEST(WordPieceTokenizer, TablePathsMatchTheGeneralPathOnTrickyTexts) {
  std::string long_word(150, 'a');
  std::string many_tokens;
  for (int i = 0; i < 600; ++i) many_tokens += i % 3 ? "l'angoisse " : "Jean-Luc à 14:30, ";
  std::string many_with_emoji = many_tokens + " \U0001F600 " + many_tokens;
  const std::string cases[] = {
      "L'Angoisse de Jean-Luc à 14:30.",
      "l\u2019angoisse, « RDV:suivi » !",             // typographic apostrophe and quotes
      "ANXIÉTÉ çà et là, Œdipe, ﬁn",                  // upper-case accents, ligatures
      "cafe\u0301 e\u0301\u0323 a\u0308\u0304",       // combining marks, out of order
      "ΟΔΟΣ ΟΔΟΣ. Σ σοφός ΣΑΣ'Σ",                     // capital sigma: final form depends on what follows
      "İstanbul ǅ ẞ ﬀ Ω Å",                           // one-to-many lower case, compatibility characters
      "中文 測試 豈 가각 日本語",                     // CJK ideographs, compatibility ideograph, Hangul
      "ok \U0001F600\U0001F469\u200D\U0001F4BB fin",  // emoji, ZWJ sequence
      "a\u00A0b\u202Fc\u2009d\u3000e",                // non-ASCII spaces
      "tab\tnew\nline\rcr\x0b\x0c\x01\x7f",
      std::string("nul\0inside", 10),
      "\xff\xfe bad \xc3 utf \xe2\x82 8 \xed\xa0\x80",  // invalid UTF-8, an encoded surrogate
      "𝅘𝅥𝅮 \U0001D165\U0001D16D x",                     // non-starter spacing marks
      "$+<=>^`|~ @#%&*()[]{}\\/",                       // ASCII symbols count as punctuation
      "مرحبا שלום नमस्ते Привет Ελλάδα",                  // other scripts
      "\u0345\u0301 \u0301leading marks",
      long_word + " " + long_word + "\u00e9",  // over the word length
      "sommeils sommeilx [UNK] [CLS]",
      many_tokens,  // truncated at 512
      many_with_emoji,
      "",
      "   \n ",
  };
  const auto tokenizers = every_normalizer();
  for (std::size_t i = 0; i < tokenizers.size(); ++i) {
    ASSERT_TRUE(tokenizers[i]);
    for (const auto& text : cases) {
      ASSERT_NO_FATAL_FAILURE(expect_same_as_general(*tokenizers[i], text, "options " + std::to_string(i)));
    }
  }
}

// Each character the tables hold, between letters, before a combining mark, after a capital sigma
// and doubled: the tables must never answer differently from ICU over the whole text.
TEST(WordPieceTokenizer, EveryTableCharacterMatchesTheGeneralPathInContext) {
  const auto tokenizers = every_normalizer();
  for (int bits : {15, 11, 9, 0}) {  // the usual options, without stripping, lower case only, none
    const auto& t = *tokenizers[static_cast<std::size_t>(bits)];
    for (char32_t c = 0; c < 0x3100; ++c) {
      const std::string ch = utf8(c);
      for (const std::string& text : {"a" + ch + "b", ch + "\u0301x", "\u03A3" + ch + "x", ch + ch + " " + ch}) {
        ASSERT_EQ(t.normalize(text), t.normalize_general(text))
            << "options " << bits << " U+" << std::hex << static_cast<std::uint32_t>(c);
        const auto n = t.normalize_general(text);
        ASSERT_EQ(t.pre_tokenize(n), t.pre_tokenize_general(n))
            << "options " << bits << " U+" << std::hex << static_cast<std::uint32_t>(c);
      }
    }
  }
}

TEST(WordPieceTokenizer, RandomTextsMatchTheGeneralPath) {
  const std::vector<std::string> parts = {
      "a",          "E",        "z",      "7",       " ",  "  ",          "\t",   "\n",     "\r",       "\x01",
      "\x7f",       ".",        "'",      "-",       ":",  ",",           "$",    "~",      "é",        "È",
      "ç",          "œ",        "ß",      "İ",       "Σ",  "σ",           "ς",    "Ж",      "ж",        "\u0301",
      "\u0323",     "\u0308",   "\u00A0", "’",       "«",  "»",           "…",    "\u202F", "\u200B",   "\u200D",
      "中",         "文",       "豈",     "가",      "😀",  "👩‍💻", "\xff", "\xc3",   "\xe2\x82", "\U0001D165",
      "l'angoisse", "Jean-Luc", "14:30",  "sommeil", "##", "[UNK]",       "ﬁ",    "Å",      "\u0345"};
  const auto tokenizers = every_normalizer();
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<std::size_t> which(0, tokenizers.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += parts[pick(rng)];
    const std::size_t i = round % 4 == 0 ? 15 : which(rng);  // the usual options a quarter of the time
    ASSERT_NO_FATAL_FAILURE(expect_same_as_general(*tokenizers[i], text, "options " + std::to_string(i)));
  }
}

// WordPiece by the book: at each position try the longest candidate first, shortening it one
// character at a time; a word with any position that matches nothing is one [UNK].
std::vector<std::int64_t> plain_word_pieces(const std::map<std::string, std::int64_t>& vocab, const std::string& word,
                                            std::size_t max_chars, std::int64_t unk) {
  std::vector<std::size_t> bounds;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  bounds.push_back(word.size());
  if (bounds.size() - 1 > max_chars) return {unk};
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start + 1 < bounds.size()) {
    std::size_t end = bounds.size() - 1;
    for (; end > start; --end) {
      std::string piece = word.substr(bounds[start], bounds[end] - bounds[start]);
      if (start > 0) piece = "##" + piece;
      if (auto it = vocab.find(piece); it != vocab.end()) {
        out.push_back(it->second);
        break;
      }
    }
    if (end == start) return {unk};
    start = end;
  }
  return out;
}

TEST(WordPieceTokenizer, LongestMatchAgreesWithAPlainGreedySearch) {
  // Letters the normaliser leaves alone under every option; twelve of them, so some vocabulary
  // nodes have many children.
  const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "f", "g", "h", "ø", "ж", "ß", "ŋ"};
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
  auto random_word = [&](int max_len) {
    std::string w;
    for (int n = std::uniform_int_distribution<int>(1, max_len)(rng); n > 0; --n) w += letters[letter(rng)];
    return w;
  };
  for (int vocabulary = 0; vocabulary < 20; ++vocabulary) {
    std::map<std::string, std::int64_t> vocab = {{"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}};
    for (int k = 0; k < 300; ++k) {
      std::string key = random_word(vocabulary % 2 ? 3 : 6);
      if (k % 2) key = "##" + key;
      vocab.emplace(key, static_cast<std::int64_t>(vocab.size()) + 10);
    }
    auto doc = tokenizer_doc(9);
    doc["model"]["vocab"] = vocab;
    auto t = tokenizer(doc);
    ASSERT_TRUE(t);
    for (int w = 0; w < 300; ++w) {
      const std::string word = random_word(12);
      std::vector<std::int64_t> want = {2};
      const auto pieces = plain_word_pieces(vocab, word, 9, 1);
      want.insert(want.end(), pieces.begin(), pieces.end());
      want.push_back(3);
      ASSERT_EQ(t->encode(word).ids, want) << word;
    }
  }
}

// Oniguruma's library defines regcomp/regexec too; with the tokenizer loaded, the process must
// still use the C library's (the test framework's own matchers do).
TEST(WordPieceTokenizer, LeavesThePosixRegexOfTheCLibraryInPlace) {
  ASSERT_TRUE(tokenizer());
  for (void* fn : {reinterpret_cast<void*>(&regcomp), reinterpret_cast<void*>(&regexec)}) {
    Dl_info info{};
    ASSERT_NE(dladdr(fn, &info), 0);
    // The C library's, or the sanitizer runtime's interceptor in front of it: never Oniguruma's.
    EXPECT_EQ(std::string(info.dli_fname).find("libonig"), std::string::npos) << info.dli_fname;
  }
  regex_t re;
  ASSERT_EQ(regcomp(&re, "", REG_EXTENDED | REG_NOSUB), 0);
  EXPECT_EQ(regexec(&re, "", 0, nullptr, 0), 0);
  regfree(&re);
}

}  // namespace
}  // namespace tolvarek_test
