/*
 * Turns text into BERT-style token ids as described by a tokenizer.json. from_json() accepts only
 * the component types it supports, fills the vocabulary and compiles the word pattern, so a
 * tokenizer exists only when all of that worked. encode() then normalizes the text, splits it into
 * words, cuts each word into vocabulary pieces and puts the special ids around them. The regular
 * expression library is opened at run time and shared by all tokenizers; the splitting relies on
 * from_json() having found it.
 */
#include "services/ai/wordpiece_tokenizer.h"

// ICU has a UChar of its own.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <dlfcn.h>
#include <oniguruma.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

namespace tolvarek_desktop::services::ai {

namespace {

using json = nlohmann::json;

// A word is a run of anything but white space and punctuation; each punctuation mark is a word
// of its own. ASCII symbols such as $ + < = > ^ ` | ~ count as punctuation, as in BERT.
constexpr const char kSplitPattern[] =
    R"([^\s\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E]+|[\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E])";

// Tab, line feed and carriage return are control characters by Unicode category, but they separate
// words, so they are excluded first.
bool is_control(UChar32 c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE: return true;
    default: return false;
  }
}

bool is_whitespace(UChar32 c) { return c == '\t' || c == '\n' || c == '\r' || u_isUWhiteSpace(c); }

// Covers ideographs only: hiragana such as U+3042 lies in none of the ranges and stays part of its
// word.
bool is_cjk(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The substitutes for a missing type equal no supported name, so such a component ends in the
// "unsupported" error, which shows them.
std::string type_of(const json& component) {
  if (component.is_null()) return "null";
  if (!component.is_object()) return "invalid";
  auto it = component.find("type");
  return it != component.end() && it->is_string() ? it->get<std::string>() : "without type";
}

std::string unsupported(const std::string& component, const json& value) {
  return "unsupported tokenizer component: " + component + " `" + type_of(value) + "`";
}

// Oniguruma, opened privately (RTLD_LOCAL) rather than linked: its library also defines the POSIX
// regcomp/regexec/regfree, which would otherwise replace the C library's for the whole process.
struct Onig {
  decltype(&::onig_initialize) initialize = nullptr;
  decltype(&::onig_new) create = nullptr;
  decltype(&::onig_free) free = nullptr;
  decltype(&::onig_search) search = nullptr;
  decltype(&::onig_region_new) region_new = nullptr;
  decltype(&::onig_region_free) region_free = nullptr;
  OnigEncoding utf8 = nullptr;
  OnigSyntaxType* syntax = nullptr;

  // Nothing when the library or one of its symbols is missing.
  static const Onig* get() {
    // Runs once, on first use, and a failure is remembered too: a library installed later is seen
    // only after a restart. The handle stays open on success, since the pointers lead into the
    // library.
    static const std::optional<Onig> loaded = []() -> std::optional<Onig> {
      void* h = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
      if (!h) return std::nullopt;
      Onig o;
      auto sym = [h](auto& fn, const char* name) {
        // A missing symbol gives null, which the combined check below catches.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      };
      sym(o.initialize, "onig_initialize");
      sym(o.create, "onig_new");
      sym(o.free, "onig_free");
      sym(o.search, "onig_search");
      sym(o.region_new, "onig_region_new");
      sym(o.region_free, "onig_region_free");
      // This symbol and the next are data, not functions: their addresses are the values
      // Oniguruma's calls expect.
      o.utf8 = static_cast<OnigEncoding>(dlsym(h, "OnigEncodingUTF8"));
      o.syntax = static_cast<OnigSyntaxType*>(dlsym(h, "OnigSyntaxRuby"));  // Oniguruma's default syntax
      if (!o.initialize || !o.create || !o.free || !o.search || !o.region_new || !o.region_free || !o.utf8 || !o.syntax)
        return std::nullopt;
      // Oniguruma wants its encodings initialised before the first pattern is created.
      OnigEncoding encodings[] = {o.utf8};
      o.initialize(encodings, 1);
      return o;
    }();
    return loaded ? &*loaded : nullptr;
  }
};

}  // namespace

// A non-null regex exists only if the library was loaded, so the destructor uses Onig::get()
// without a check.
struct WordPieceTokenizer::Splitter {
  OnigRegex regex = nullptr;
  ~Splitter() {
    if (regex) Onig::get()->free(regex);
  }
};

WordPieceTokenizer::WordPieceTokenizer() : splitter_(std::make_unique<Splitter>()) {}
// Defined here, where Splitter is complete, because the unique_ptr has to delete it.
WordPieceTokenizer::~WordPieceTokenizer() = default;

domain::Result<std::shared_ptr<WordPieceTokenizer>, std::string> WordPieceTokenizer::from_json(
    std::string_view json_text) {
  json doc;
  try {
    doc = json::parse(json_text);
  } catch (const json::exception& e) {
    return "tokenizer.json is not valid JSON: " + std::string(e.what());
  }
  if (!doc.is_object()) return std::string("tokenizer.json is not an object");
  // Filled step by step; any early return below drops it, so no half-configured tokenizer gets
  // out.
  std::shared_ptr<WordPieceTokenizer> t(new WordPieceTokenizer());
  try {
    // A missing key gives a null value, which the type check refuses. The const reference keeps
    // the returned temporary alive.
    const json& normalizer = doc.value("normalizer", json());
    if (type_of(normalizer) != "BertNormalizer") return unsupported("normalizer", normalizer);
    t->clean_text_ = normalizer.value("clean_text", true);
    t->handle_chinese_chars_ = normalizer.value("handle_chinese_chars", true);
    t->lowercase_ = normalizer.value("lowercase", true);
    // Unset, accents go with lower-casing.
    const json& strip = normalizer.value("strip_accents", json());
    t->strip_accents_ = strip.is_boolean() ? strip.get<bool>() : t->lowercase_;

    const json& pre = doc.value("pre_tokenizer", json());
    if (type_of(pre) != "BertPreTokenizer") return unsupported("pre_tokenizer", pre);

    const json& model = doc.value("model", json());
    if (type_of(model) != "WordPiece") return unsupported("model", model);
    const json& vocab = model.value("vocab", json());
    if (!vocab.is_object() || vocab.empty()) return std::string("tokenizer.json has no WordPiece vocabulary");
    // An id that is not a number throws and is reported by the catch below as a malformed file.
    for (const auto& [token, id] : vocab.items()) t->vocab_[token] = id.get<std::int64_t>();
    t->prefix_ = model.value("continuing_subword_prefix", std::string("##"));
    t->max_input_chars_per_word_ = model.value("max_input_chars_per_word", std::size_t{100});
    const std::string unk = model.value("unk_token", std::string("[UNK]"));
    auto id_of = [&](const std::string& token) -> std::optional<std::int64_t> {
      auto it = t->vocab_.find(token);
      if (it == t->vocab_.end()) return std::nullopt;
      return it->second;
    };
    // The unknown token must have an id, because word_pieces() falls back on it for any word it
    // cannot build.
    const auto unk_id = id_of(unk);
    if (!unk_id) return "tokenizer.json has no id for " + unk;
    t->unk_id_ = *unk_id;

    const json& post = doc.value("post_processor", json());
    std::string cls;
    std::string sep;
    if (type_of(post) == "BertProcessing") {
      // Only the first entry, the token's text, is used; its id is looked up in the vocabulary
      // below, as for a template.
      cls = post.at("cls").at(0).get<std::string>();
      sep = post.at("sep").at(0).get<std::string>();
    } else if (type_of(post) == "TemplateProcessing") {
      const json& single = post.value("single", json::array());
      // Only the form special token, text, special token is accepted, since encode() adds exactly
      // one id before the text and one after it.
      if (!single.is_array() || single.size() != 3 || !single[0].contains("SpecialToken") ||
          !single[1].contains("Sequence") || !single[2].contains("SpecialToken")) {
        return std::string("unsupported tokenizer component: post_processor template");
      }
      cls = single[0]["SpecialToken"].at("id").get<std::string>();
      sep = single[2]["SpecialToken"].at("id").get<std::string>();
    } else {
      return unsupported("post_processor", post);
    }
    const auto cls_id = id_of(cls);
    const auto sep_id = id_of(sep);
    if (!cls_id || !sep_id) return std::string("tokenizer.json has no id for its special tokens");
    t->cls_id_ = *cls_id;
    t->sep_id_ = *sep_id;
  } catch (const json::exception& e) {
    return "tokenizer.json is malformed: " + std::string(e.what());
  }

  const Onig* onig = Onig::get();
  if (!onig) return std::string("Oniguruma is not available");
  OnigErrorInfo info;
  const auto* pattern = reinterpret_cast<const OnigUChar*>(kSplitPattern);
  // The "- 1" leaves the terminating zero of the literal out of the pattern.
  const int rc = onig->create(&t->splitter_->regex, pattern, pattern + sizeof(kSplitPattern) - 1, ONIG_OPTION_NONE,
                              onig->utf8, onig->syntax, &info);
  if (rc != ONIG_NORMAL) {
    // Keeps the Splitter's destructor from freeing a pattern that was not created.
    t->splitter_->regex = nullptr;
    return std::string("cannot compile the word pattern");
  }
  return t;
}

namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, c);
  out.append(buf, static_cast<std::size_t>(len));
}

void ascii_lower(std::string& s) {
  for (auto& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
}

}  // namespace

// Walks the UTF-8 text itself (a note is mostly ASCII); ICU decomposes and lower-cases only a text
// with other characters.
std::string WordPieceTokenizer::normalize(std::string_view text) const {
  std::string s;
  s.reserve(text.size() + 8);
  bool non_ascii = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's offsets are 32-bit, so text beyond INT32_MAX bytes is left out.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Advances i past the whole character and gives a negative value for a malformed sequence.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;  // invalid UTF-8
    if (c < 0x80) {
      if (clean_text_) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
          s.push_back(' ');
          continue;
        }
        // Tab and line breaks have already become spaces above; what is left of the controls
        // vanishes without separating words.
        if (c < 0x20 || c == 0x7F) continue;  // controls, 0 included
      }
      s.push_back(static_cast<char>(c));
      continue;
    }
    if (clean_text_) {
      // Malformed input, by now U+FFFD, is dropped here; without clean_text_ it stays in the text
      // as that character.
      if (c == 0xFFFD || is_control(c)) continue;
      if (is_whitespace(c)) {
        s.push_back(' ');
        continue;
      }
    }
    // Set only for a character that is kept. A no-break space cleaned to a plain one does not set
    // it, so such a text can still take the short ASCII path.
    non_ascii = true;
    const bool cjk = handle_chinese_chars_ && is_cjk(c);
    // The spaces make each ideograph a word of its own. Two in a row get two spaces between them,
    // which the splitting skips.
    if (cjk) s.push_back(' ');
    append_utf8(s, c);
    if (cjk) s.push_back(' ');
  }
  if (!non_ascii) {
    if (lowercase_) ascii_lower(s);
    return s;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Decomposition parts a letter from its accent: U+00E9 becomes "e" and U+0301, and the second, a
  // non-spacing mark, is dropped. If ICU fails, the text keeps its accents.
  if (strip_accents_) {
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::string decomposed;
    icu::StringByteSink<std::string> sink(&decomposed);
    if (U_SUCCESS(status))
      nfd->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    if (U_SUCCESS(status)) {
      s.clear();
      const auto* d = reinterpret_cast<const uint8_t*>(decomposed.data());
      const auto n = static_cast<int32_t>(decomposed.size());
      for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(d, i, n, c);
        if (c < 0x80 && c >= 0) s.push_back(static_cast<char>(c));
        else if (c >= 0 && u_charType(c) != U_NON_SPACING_MARK) append_utf8(s, c);
      }
    }
    // ICU calls do nothing when handed a failed status, so without the reset a failed
    // decomposition would also prevent the lower-casing.
    status = U_ZERO_ERROR;
  }
  if (lowercase_) {
    std::string lower;
    icu::StringByteSink<std::string> sink(&lower);
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    // The text is replaced only on success; otherwise it goes on with its case unchanged.
    if (U_SUCCESS(status)) s = std::move(lower);
  }
  return s;
}

// Collects the matches of the word pattern from left to right; white space matches neither branch
// and is skipped. "don't stop." gives "don", "'", "t", "stop" and ".".
std::vector<std::string> WordPieceTokenizer::pre_tokenize(const std::string& normalized) const {
  std::vector<std::string> words;
  const auto* begin = reinterpret_cast<const OnigUChar*>(normalized.data());
  const auto* end = begin + normalized.size();
  const Onig* onig = Onig::get();
  OnigRegion* region = onig->region_new();
  const OnigUChar* at = begin;
  while (at < end) {
    // The search starts at "at", but the region's offsets count from "begin", which is why the
    // next position is begin + to.
    const auto found = onig->search(splitter_->regex, begin, end, at, end, region, ONIG_OPTION_NONE);
    // No further match and a search error both end the loop, keeping the words found so far.
    if (found < 0) break;
    const auto from = static_cast<std::size_t>(region->beg[0]);
    const auto to = static_cast<std::size_t>(region->end[0]);
    // An empty match would leave the position unchanged and the loop would never end.
    if (to <= from) break;
    words.emplace_back(normalized.substr(from, to - from));
    at = begin + to;
  }
  onig->region_free(region, 1);
  return words;
}

// Takes the longest vocabulary entry at the start of the word, then goes on from its end with the
// continuation prefix put before each candidate. With "play" and "##ing" in the vocabulary and no
// longer match, "playing" becomes those two ids.
void WordPieceTokenizer::word_pieces(const std::string& word, std::vector<std::int64_t>& out) const {
  // Code point boundaries, so a piece never cuts a character.
  std::vector<std::size_t> bounds;
  bounds.reserve(word.size() + 1);
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and start none. An "n" followed by a
    // two-byte letter gives the bounds 0, 1 and, with the end added, 3.
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  bounds.push_back(word.size());
  // There is one more bound than characters, so the limit counts code points, not bytes.
  if (bounds.size() - 1 > max_input_chars_per_word_) {
    out.push_back(unk_id_);
    return;
  }
  // Marks where this word's ids begin, so that they can be taken back without touching earlier
  // words.
  const std::size_t first = out.size();
  std::string continued = prefix_;
  std::size_t start = 0;
  while (start + 1 < bounds.size()) {
    std::size_t end = bounds.size() - 1;
    std::optional<std::int64_t> found;
    while (end > start) {
      const std::string_view piece(word.data() + bounds[start], bounds[end] - bounds[start]);
      auto it = vocab_.end();
      if (start == 0) {
        it = vocab_.find(piece);
      } else {
        // The buffer is reused: cut back to the bare prefix, then given the next candidate.
        continued.resize(prefix_.size());
        continued.append(piece);
        it = vocab_.find(std::string_view(continued));
      }
      if (it != vocab_.end()) {
        found = it->second;
        break;
      }
      // Shortens the candidate by one whole character, not one byte.
      --end;
    }
    if (!found) {
      // One part without a match makes the whole word unknown: the pieces already added are
      // removed and a single unknown id takes their place.
      out.resize(first);
      out.push_back(unk_id_);
      return;
    }
    out.push_back(*found);
    start = end;
  }
}

Encoding WordPieceTokenizer::encode(std::string_view text) const {
  Encoding e;
  e.ids.push_back(cls_id_);
  for (const auto& word : pre_tokenize(normalize(text))) {
    word_pieces(word, e.ids);
    // Stops as soon as the ids are full, with one place kept for the closing id; the rest of a
    // long text is not cut into pieces.
    if (e.ids.size() >= kMaxTokens - 1) break;
  }
  // The last word may have overshot by several pieces. If kMaxTokens were 8, 6 ids plus 3 pieces
  // would make 9, cut to 7 before the closing id makes 8.
  if (e.ids.size() > kMaxTokens - 1) e.ids.resize(kMaxTokens - 1);
  e.ids.push_back(sep_id_);
  // There is a single text and no second segment, so every type id is 0. The list must match the
  // ids in length, as encode_run() copies both into rows sized by the ids.
  e.type_ids.assign(e.ids.size(), 0);
  return e;
}

}  // namespace tolvarek_desktop::services::ai
