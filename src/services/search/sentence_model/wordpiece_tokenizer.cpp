#include "services/search/sentence_model/wordpiece_tokenizer.h"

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
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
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

// The per-character tables cover the code points below this: every script a note is likely to be
// written in, with general punctuation and symbols. Beyond it (CJK, emoji) the general path runs.
constexpr UChar32 kTableLimit = 0x3000;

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

bool is_cjk(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// White space the cleaning keeps as white space. Such a byte ends every context the normalisation
// looks at (it is a starter for NFD, neither cased nor case-ignorable for lower-casing), so the
// text between two of them normalises on its own.
bool is_segment_break(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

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
    static const std::optional<Onig> loaded = []() -> std::optional<Onig> {
      void* h = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
      if (!h) return std::nullopt;
      Onig o;
      auto sym = [h](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      };
      sym(o.initialize, "onig_initialize");
      sym(o.create, "onig_new");
      sym(o.free, "onig_free");
      sym(o.search, "onig_search");
      sym(o.region_new, "onig_region_new");
      sym(o.region_free, "onig_region_free");
      o.utf8 = static_cast<OnigEncoding>(dlsym(h, "OnigEncodingUTF8"));
      o.syntax = static_cast<OnigSyntaxType*>(dlsym(h, "OnigSyntaxRuby"));  // Oniguruma's default syntax
      if (!o.initialize || !o.create || !o.free || !o.search || !o.region_new || !o.region_free || !o.utf8 || !o.syntax)
        return std::nullopt;
      OnigEncoding encodings[] = {o.utf8};
      o.initialize(encodings, 1);
      return o;
    }();
    return loaded ? &*loaded : nullptr;
  }
};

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

using Options = WordPieceTokenizer::Options;

// Clean text and space CJK character by character, then ICU over the whole result: NFD with the
// non-spacing marks dropped, and lower case. A text of ASCII alone skips ICU.
std::string normalize_with_icu(std::string_view text, const Options& o) {
  std::string s;
  s.reserve(text.size() + 8);
  bool non_ascii = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;  // invalid UTF-8
    if (c < 0x80) {
      if (o.clean_text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
          s.push_back(' ');
          continue;
        }
        if (c < 0x20 || c == 0x7F) continue;  // controls, 0 included
      }
      s.push_back(static_cast<char>(c));
      continue;
    }
    if (o.clean_text) {
      if (c == 0xFFFD || is_control(c)) continue;
      if (is_whitespace(c)) {
        s.push_back(' ');
        continue;
      }
    }
    non_ascii = true;
    const bool cjk = o.handle_chinese_chars && is_cjk(c);
    if (cjk) s.push_back(' ');
    append_utf8(s, c);
    if (cjk) s.push_back(' ');
  }
  if (!non_ascii) {
    if (o.lowercase) ascii_lower(s);
    return s;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (o.strip_accents) {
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
    status = U_ZERO_ERROR;
  }
  if (o.lowercase) {
    std::string lower;
    icu::StringByteSink<std::string> sink(&lower);
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    if (U_SUCCESS(status)) s = std::move(lower);
  }
  return s;
}

// Whether `c` normalises the same wherever it stands. Canonical reordering only moves non-starters,
// and stripping drops the non-spacing ones, so a character whose decomposition holds another kind
// of non-starter is left to ICU; so is capital sigma, whose lower case depends on what follows.
bool normalizes_alone(UChar32 c, const Options& o) {
  if (c == 0x03A3) return false;
  if (!o.strip_accents) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(c), status);
  if (U_FAILURE(status)) return false;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 d = decomposed.char32At(i);
    i += U16_LENGTH(d);
    if (d == 0x03A3) return false;
    if (u_getCombiningClass(d) != 0 && u_charType(d) != U_NON_SPACING_MARK) return false;
  }
  return true;
}

enum WordClass : std::uint8_t { kSkip = 0, kWord = 1, kPunct = 2, kUnknown = 3 };

// The class the word pattern gives `c`: a run of two of them is one word, two words, or nothing.
WordClass classify(const Onig& onig, OnigRegex regex, UChar32 c) {
  std::string two;
  append_utf8(two, c);
  append_utf8(two, c);
  const auto* begin = reinterpret_cast<const OnigUChar*>(two.data());
  const auto* end = begin + two.size();
  OnigRegion* region = onig.region_new();
  const auto found = onig.search(regex, begin, end, begin, end, region, ONIG_OPTION_NONE);
  WordClass result = kUnknown;
  if (found == ONIG_MISMATCH) {
    result = kSkip;
  } else if (found == 0) {
    const auto length = static_cast<std::size_t>(region->end[0] - region->beg[0]);
    if (length == two.size()) result = kWord;
    else if (length * 2 == two.size()) result = kPunct;
  }
  onig.region_free(region, 1);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vocabulary

namespace {

bool continuation_byte(unsigned char b) { return (b & 0xC0) == 0x80; }

// The trie while it is built: each node's children in byte order.
struct TreeNode {
  bool terminal = false;
  std::int64_t id = 0;
  std::vector<std::pair<unsigned char, std::uint32_t>> children;
};

// The node for keys[from, to), which share their first `depth` bytes; sorted keys put the one that
// ends at `depth` first, then each child's keys side by side.
std::uint32_t add_tree(std::vector<TreeNode>& tree, const std::vector<std::pair<std::string, std::int64_t>>& keys,
                       std::size_t from, std::size_t to, std::size_t depth) {
  const auto index = static_cast<std::uint32_t>(tree.size());
  tree.emplace_back();
  if (from < to && keys[from].first.size() == depth) {
    tree[index].terminal = true;
    tree[index].id = keys[from].second;
    ++from;
  }
  std::size_t i = from;
  while (i < to) {
    const auto b = static_cast<unsigned char>(keys[i].first[depth]);
    std::size_t j = i + 1;
    while (j < to && static_cast<unsigned char>(keys[j].first[depth]) == b) ++j;
    const std::uint32_t node = add_tree(tree, keys, i, j, depth + 1);
    tree[index].children.emplace_back(b, node);
    i = j;
  }
  return index;
}

}  // namespace

void PieceTrie::build(std::vector<std::pair<std::string, std::int64_t>> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys the last one given wins.
  std::vector<std::pair<std::string, std::int64_t>> unique;
  unique.reserve(keys.size());
  for (auto& k : keys) {
    if (!unique.empty() && unique.back().first == k.first) unique.back().second = k.second;
    else unique.push_back(std::move(k));
  }
  std::vector<TreeNode> tree;
  add_tree(tree, unique, 0, unique.size(), 0);

  // Breadth first, each node's children take the first free run of slots that fits their bytes.
  slots_.assign(257, Slot{});
  ids_.clear();
  slots_[0].parent = -2;                                                 // the root is nobody's child
  std::vector<std::pair<std::uint32_t, std::int32_t>> queue = {{0, 0}};  // tree node, slot
  std::size_t first_free = 1;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const TreeNode& node = tree[queue[q].first];
    const std::int32_t slot = queue[q].second;
    if (node.terminal) {
      ids_.push_back(node.id);
      slots_[static_cast<std::size_t>(slot)].value = static_cast<std::int32_t>(ids_.size());
    }
    if (node.children.empty()) continue;
    while (first_free < slots_.size() && slots_[first_free].parent != -1) ++first_free;
    const std::size_t low = node.children.front().first;
    std::size_t base = first_free > low ? first_free - low : 1;
    for (;; ++base) {
      if (base + 256 > slots_.size()) slots_.resize(base + 256, Slot{});
      bool fits = true;
      for (const auto& c : node.children) {
        if (slots_[base + c.first].parent != -1) {
          fits = false;
          break;
        }
      }
      if (fits) break;
    }
    slots_[static_cast<std::size_t>(slot)].base = static_cast<std::int32_t>(base);
    for (const auto& c : node.children) {
      slots_[base + c.first].parent = slot;
      queue.emplace_back(c.second, static_cast<std::int32_t>(base + c.first));
    }
  }
  while (slots_.size() > 257 && slots_.back().parent == -1) slots_.pop_back();
  slots_.resize(slots_.size() + 256, Slot{});  // any base + byte stays inside
}

// Inlined: one call per byte of every word. -1 for no child.
[[gnu::always_inline]] inline std::int32_t PieceTrie::child(std::int32_t slot, unsigned char byte) const {
  const std::size_t next = static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)].base) + byte;
  return slots_[next].parent == slot ? static_cast<std::int32_t>(next) : -1;
}

const std::int64_t* PieceTrie::find(std::string_view key) const {
  // An empty key is found by name (a special token could be one) but never matches a piece.
  if (slots_.empty()) return nullptr;
  std::int32_t slot = 0;
  for (unsigned char b : key) {
    slot = child(slot, b);
    if (slot < 0) return nullptr;
  }
  const std::int32_t value = slots_[static_cast<std::size_t>(slot)].value;
  return value != 0 ? &ids_[static_cast<std::size_t>(value - 1)] : nullptr;
}

[[gnu::always_inline]] inline std::size_t PieceTrie::longest(std::string_view word, std::size_t start,
                                                             std::int64_t& id) const {
  std::size_t best = start;
  if (slots_.empty()) return best;
  std::int32_t slot = 0;
  for (std::size_t i = start; i < word.size();) {
    slot = child(slot, static_cast<unsigned char>(word[i]));
    if (slot < 0) break;
    ++i;
    const std::int32_t value = slots_[static_cast<std::size_t>(slot)].value;
    if (value != 0 && (i == word.size() || !continuation_byte(static_cast<unsigned char>(word[i])))) {
      best = i;
      id = ids_[static_cast<std::size_t>(value - 1)];
    }
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Per-character tables

// What each code point below kTableLimit normalises to on its own, for one set of options: the
// bytes' offset and length, or kGeneral for a character ICU must see with its neighbours.
struct WordPieceTokenizer::CharTables {
  static constexpr std::uint32_t kGeneral = 0xFFFFFFFF;
  static constexpr std::uint16_t kKeep = 0x100;
  static constexpr std::uint16_t kBreak = 0x200;
  std::vector<std::uint32_t> entries;  // offset << 8 | length
  std::string bytes;
  // The byte it becomes, with kKeep unless it is dropped and kBreak for white space that ends a stretch.
  std::array<std::uint16_t, 128> ascii{};
  // The most bytes a character's result takes per byte of the character.
  std::size_t growth = 1;

  explicit CharTables(const Options& o) : entries(static_cast<std::size_t>(kTableLimit), kGeneral) {
    std::string one;
    for (UChar32 c = 0; c < kTableLimit; ++c) {
      if (!normalizes_alone(c, o)) continue;
      one.clear();
      append_utf8(one, c);
      const std::string out = normalize_with_icu(one, o);
      if (out.size() > 0xFF) continue;
      entries[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(bytes.size() << 8 | out.size());
      bytes += out;
      growth = std::max(growth, (out.size() + one.size() - 1) / one.size());
    }
    for (UChar32 c = 0; c < 0x80; ++c) {
      const std::uint32_t e = entries[static_cast<std::size_t>(c)];
      std::uint16_t a =
          (e & 0xFF) == 0 ? 0 : static_cast<std::uint16_t>(kKeep | static_cast<unsigned char>(bytes[e >> 8]));
      if (is_segment_break(static_cast<unsigned char>(c))) a |= kBreak;
      ascii[static_cast<std::size_t>(c)] = a;
    }
  }

  // Made once per process for each set of options, on first use.
  static const CharTables& get(const Options& o) {
    static std::array<std::once_flag, 16> once;
    static std::array<std::unique_ptr<CharTables>, 16> tables;
    const std::size_t key = (o.clean_text ? 1U : 0U) | (o.handle_chinese_chars ? 2U : 0U) |
                            (o.strip_accents ? 4U : 0U) | (o.lowercase ? 8U : 0U);
    std::call_once(once[key], [&] { tables[key] = std::make_unique<CharTables>(o); });
    return *tables[key];
  }
};

// The word pattern, and the class of each code point below kTableLimit as the pattern itself
// decides it, made once per process.
struct WordPieceTokenizer::Splitter {
  OnigRegex regex = nullptr;
  // Empty unless the pattern is the standard one, whose matches are runs of one class.
  std::vector<std::uint8_t> classes;
  ~Splitter() {
    if (regex) Onig::get()->free(regex);
  }

  WordClass class_of(UChar32 c) const {
    if (c >= 0 && c < kTableLimit) return static_cast<WordClass>(classes[static_cast<std::size_t>(c)]);
    return classify(*Onig::get(), regex, c);
  }

  static const std::vector<std::uint8_t>& standard_classes(OnigRegex regex) {
    static const std::vector<std::uint8_t> table = [regex] {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(kTableLimit), kUnknown);
      const Onig& onig = *Onig::get();
      for (UChar32 c = 0; c < kTableLimit; ++c) out[static_cast<std::size_t>(c)] = classify(onig, regex, c);
      return out;
    }();
    return table;
  }
};

WordPieceTokenizer::WordPieceTokenizer() : splitter_(std::make_unique<Splitter>()) {}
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
  std::shared_ptr<WordPieceTokenizer> t(new WordPieceTokenizer());
  try {
    const json& normalizer = doc.value("normalizer", json());
    if (type_of(normalizer) != "BertNormalizer") return unsupported("normalizer", normalizer);
    t->options_.clean_text = normalizer.value("clean_text", true);
    t->options_.handle_chinese_chars = normalizer.value("handle_chinese_chars", true);
    t->options_.lowercase = normalizer.value("lowercase", true);
    // Unset, accents go with lower-casing.
    const json& strip = normalizer.value("strip_accents", json());
    t->options_.strip_accents = strip.is_boolean() ? strip.get<bool>() : t->options_.lowercase;

    const json& pre = doc.value("pre_tokenizer", json());
    if (type_of(pre) != "BertPreTokenizer") return unsupported("pre_tokenizer", pre);

    const json& model = doc.value("model", json());
    if (type_of(model) != "WordPiece") return unsupported("model", model);
    const json& vocab = model.value("vocab", json());
    if (!vocab.is_object() || vocab.empty()) return std::string("tokenizer.json has no WordPiece vocabulary");
    std::vector<std::pair<std::string, std::int64_t>> pieces;
    for (const auto& [token, id] : vocab.items()) pieces.emplace_back(token, id.get<std::int64_t>());
    const std::string prefix = model.value("continuing_subword_prefix", std::string("##"));
    std::vector<std::pair<std::string, std::int64_t>> continued;
    for (const auto& [token, value] : pieces) {
      if (token.compare(0, prefix.size(), prefix) == 0) continued.emplace_back(token.substr(prefix.size()), value);
    }
    t->vocab_.build(std::move(pieces));
    t->continued_.build(std::move(continued));
    t->max_input_chars_per_word_ = model.value("max_input_chars_per_word", std::size_t{100});
    const std::string unk = model.value("unk_token", std::string("[UNK]"));
    auto id_of = [&](const std::string& token) -> std::optional<std::int64_t> {
      const std::int64_t* found = t->vocab_.find(token);
      if (!found) return std::nullopt;
      return *found;
    };
    const auto unk_id = id_of(unk);
    if (!unk_id) return "tokenizer.json has no id for " + unk;
    t->unk_id_ = *unk_id;

    const json& post = doc.value("post_processor", json());
    std::string cls;
    std::string sep;
    if (type_of(post) == "BertProcessing") {
      cls = post.at("cls").at(0).get<std::string>();
      sep = post.at("sep").at(0).get<std::string>();
    } else if (type_of(post) == "TemplateProcessing") {
      const json& single = post.value("single", json::array());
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
  const std::string_view pattern = kSplitPattern;
  const auto* first = reinterpret_cast<const OnigUChar*>(pattern.data());
  const int rc = onig->create(&t->splitter_->regex, first, first + pattern.size(), ONIG_OPTION_NONE, onig->utf8,
                              onig->syntax, &info);
  if (rc != ONIG_NORMAL) {
    t->splitter_->regex = nullptr;
    return std::string("cannot compile the word pattern");
  }
  if (pattern == kSplitPattern) t->splitter_->classes = Splitter::standard_classes(t->splitter_->regex);
  t->chars_ = &CharTables::get(t->options_);
  return t;
}

// ---------------------------------------------------------------------------------------------
// Normalising

std::string WordPieceTokenizer::normalize_general(std::string_view text) const {
  return normalize_with_icu(text, options_);
}

std::string WordPieceTokenizer::normalize(std::string_view text) const {
  std::string out;
  normalize_into(text, out);
  return out;
}

// Character by character through the tables; from the first character they cannot answer to the
// next white space, the stretch goes through ICU whole, which is what the general path does with it.
void WordPieceTokenizer::normalize_into(std::string_view text, std::string& out) const {
  const CharTables& tables = *chars_;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  // Room for every character at its longest; a stretch through ICU makes more room if it needs it.
  out.resize(static_cast<std::size_t>(length) * tables.growth + 16);
  char* put = out.data();
  std::size_t at = 0;
  int32_t segment_in = 0;
  std::size_t segment_out = 0;
  for (int32_t i = 0; i < length;) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      const std::uint16_t mapped = tables.ascii[b];
      put[at] = static_cast<char>(mapped & 0xFF);
      at += (mapped & CharTables::kKeep) != 0 ? 1 : 0;
      ++i;
      // Without a branch: white space comes at every word, too irregularly to predict.
      const bool brk = (mapped & CharTables::kBreak) != 0;
      segment_in = brk ? i : segment_in;
      segment_out = brk ? at : segment_out;
      continue;
    }
    int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c >= 0 && c < kTableLimit) {
      const std::uint32_t e = tables.entries[static_cast<std::size_t>(c)];
      if (e != CharTables::kGeneral) {
        const std::size_t n = e & 0xFF;
        std::memcpy(put + at, tables.bytes.data() + (e >> 8), n);
        at += n;
        i = next;
        continue;
      }
    } else if (c < 0 && options_.clean_text) {
      i = next;  // invalid UTF-8 is dropped
      continue;
    }
    int32_t end = next;
    while (end < length && !is_segment_break(bytes[end])) ++end;
    const std::string general = normalize_with_icu(
        text.substr(static_cast<std::size_t>(segment_in), static_cast<std::size_t>(end - segment_in)), options_);
    at = segment_out;
    const std::size_t room = at + general.size() + static_cast<std::size_t>(length - end) * tables.growth + 16;
    if (room > out.size()) out.resize(room);
    put = out.data();
    std::memcpy(put + at, general.data(), general.size());
    at += general.size();
    i = end;
  }
  out.resize(at);
}

// ---------------------------------------------------------------------------------------------
// Splitting into words

std::vector<std::string> WordPieceTokenizer::pre_tokenize_general(const std::string& normalized) const {
  std::vector<std::string> words;
  const auto* begin = reinterpret_cast<const OnigUChar*>(normalized.data());
  const auto* end = begin + normalized.size();
  const Onig* onig = Onig::get();
  OnigRegion* region = onig->region_new();
  const OnigUChar* at = begin;
  while (at < end) {
    const auto found = onig->search(splitter_->regex, begin, end, at, end, region, ONIG_OPTION_NONE);
    if (found < 0) break;
    const auto from = static_cast<std::size_t>(region->beg[0]);
    const auto to = static_cast<std::size_t>(region->end[0]);
    if (to <= from) break;
    words.emplace_back(normalized.substr(from, to - from));
    at = begin + to;
  }
  onig->region_free(region, 1);
  return words;
}

// Calls `visit` with each word in order until it answers false. The standard pattern matches runs
// of word characters and single punctuation marks, so the class of each character decides; a text
// the classes cannot answer (invalid UTF-8) is handed to Oniguruma from the word it stands in.
template <typename Visit>
void WordPieceTokenizer::for_each_word(std::string_view s, Visit&& visit) const {
  const std::size_t none = std::string_view::npos;
  std::size_t word = none;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  int32_t i = 0;
  if (!splitter_->classes.empty()) {
    const std::uint8_t* classes = splitter_->classes.data();
    while (i < length) {
      int32_t next = i;
      WordClass cls = kUnknown;
      if (bytes[i] < 0x80) {
        cls = static_cast<WordClass>(classes[bytes[i]]);
        ++next;
      } else {
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c >= 0) cls = splitter_->class_of(c);
      }
      if (cls == kUnknown) break;
      if (cls == kWord) {
        if (word == none) word = static_cast<std::size_t>(i);
        // The rest of an ASCII run at once.
        while (next < length && bytes[next] < 0x80 && classes[bytes[next]] == kWord) ++next;
      } else {
        if (word != none) {
          if (!visit(s.substr(word, static_cast<std::size_t>(i) - word))) return;
          word = none;
        }
        if (cls == kPunct && !visit(s.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(next - i)))) {
          return;
        }
      }
      i = next;
    }
    if (i >= length) {
      if (word != none) visit(s.substr(word, static_cast<std::size_t>(length) - word));
      return;
    }
  }
  // Oniguruma from where the classes stopped: the start of the open word, or the character itself.
  const auto* begin = reinterpret_cast<const OnigUChar*>(s.data());
  const auto* end = begin + length;
  const OnigUChar* at = begin + (word != none ? word : static_cast<std::size_t>(i));
  const Onig* onig = Onig::get();
  OnigRegion* region = onig->region_new();
  while (at < end) {
    const auto found = onig->search(splitter_->regex, begin, end, at, end, region, ONIG_OPTION_NONE);
    if (found < 0) break;
    const auto from = static_cast<std::size_t>(region->beg[0]);
    const auto to = static_cast<std::size_t>(region->end[0]);
    if (to <= from || !visit(s.substr(from, to - from))) break;
    at = begin + to;
  }
  onig->region_free(region, 1);
}

std::vector<std::string> WordPieceTokenizer::pre_tokenize(const std::string& normalized) const {
  std::vector<std::string> words;
  for_each_word(normalized, [&](std::string_view w) {
    words.emplace_back(w);
    return true;
  });
  return words;
}

// ---------------------------------------------------------------------------------------------
// WordPiece

void WordPieceTokenizer::word_pieces(std::string_view word, std::vector<std::int64_t>& out) const {
  std::size_t chars = word.size();  // bytes: never fewer than the characters
  if (chars > max_input_chars_per_word_) {
    chars = 0;
    for (unsigned char ch : word) chars += continuation_byte(ch) ? 0 : 1;
  }
  if (chars > max_input_chars_per_word_) {
    out.push_back(unk_id_);
    return;
  }
  const std::size_t first = out.size();
  const PieceTrie* trie = &vocab_;
  // Greedy longest match, a piece never cutting a character.
  for (std::size_t start = 0; start < word.size();) {
    std::int64_t id = 0;
    const std::size_t end = trie->longest(word, start, id);
    if (end == start) {
      out.resize(first);
      out.push_back(unk_id_);
      return;
    }
    out.push_back(id);
    start = end;
    trie = &continued_;
  }
}

std::size_t WordPieceTokenizer::encode_ids(std::string_view text, std::vector<std::int64_t>& ids,
                                           std::string& scratch) const {
  normalize_into(text, scratch);
  const std::size_t first = ids.size();
  const std::size_t limit = first + kMaxTokens - 1;
  ids.push_back(cls_id_);
  for_each_word(scratch, [&](std::string_view word) {
    word_pieces(word, ids);
    return ids.size() < limit;
  });
  if (ids.size() > limit) ids.resize(limit);
  ids.push_back(sep_id_);
  return ids.size() - first;
}

Encoding WordPieceTokenizer::encode(std::string_view text) const {
  Encoding e;
  std::string scratch;
  encode_ids(text, e.ids, scratch);
  e.type_ids.assign(e.ids.size(), 0);
  return e;
}

Encoding WordPieceTokenizer::encode_general(std::string_view text) const {
  return frame(pre_tokenize_general(normalize_general(text)));
}

Encoding WordPieceTokenizer::frame(const std::vector<std::string>& words) const {
  Encoding e;
  e.ids.push_back(cls_id_);
  for (const auto& word : words) {
    word_pieces(word, e.ids);
    if (e.ids.size() >= kMaxTokens - 1) break;
  }
  if (e.ids.size() > kMaxTokens - 1) e.ids.resize(kMaxTokens - 1);
  e.ids.push_back(sep_id_);
  e.type_ids.assign(e.ids.size(), 0);
  return e;
}

}  // namespace tolvarek_desktop::services::ai
