#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"

namespace tolvarek_desktop::services::ai {

// The token ids of one text: [CLS] word pieces [SEP], at most `kMaxTokens` long.
struct Encoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> type_ids;
};

// The vocabulary as a byte trie in a double array: the longest piece at a position is found in one
// walk down the word (where trying each shorter candidate would hash it again), and each step is
// one add and one compare.
class PieceTrie {
 public:
  // From every (key, id); a later duplicate key replaces an earlier one.
  void build(std::vector<std::pair<std::string, std::int64_t>> keys);
  const std::int64_t* find(std::string_view key) const;
  // The end of the longest key that starts at `start` in `word` and ends on a character boundary,
  // with its id; `start` itself when there is none.
  std::size_t longest(std::string_view word, std::size_t start, std::int64_t& id) const;

 private:
  // The child of slot s by byte b is slot base(s) + b, when that slot's parent is s.
  struct Slot {
    std::int32_t base = 0;
    std::int32_t parent = -1;  // -1: free
    std::int32_t value = 0;    // 1 + the key's index in ids_, 0 for no key ending here
  };
  std::int32_t child(std::int32_t slot, unsigned char byte) const;

  std::vector<Slot> slots_;  // slot 0 is the root
  std::vector<std::int64_t> ids_;
};

// BERT's WordPiece tokenizer, read from a tokenizer.json: BertNormalizer (clean text, space CJK
// ideographs, strip accents, lower-case), BertPreTokenizer (white space and punctuation), WordPiece
// and [CLS]/[SEP] around the text. Any other component is refused by name, since the vectors would
// silently differ from the model's training.
//
// Normalising and splitting go through per-character tables made once per process from ICU and
// from the word pattern itself; a stretch of text the tables cannot answer alone (a character
// whose result depends on its neighbours, or one beyond the tables) takes the general path, ICU
// over that stretch and Oniguruma for the character's class. Both paths give the same output.
class WordPieceTokenizer {
 public:
  static constexpr std::size_t kMaxTokens = 512;

  static domain::Result<std::shared_ptr<WordPieceTokenizer>, std::string> from_json(std::string_view json_text);
  ~WordPieceTokenizer();
  WordPieceTokenizer(const WordPieceTokenizer&) = delete;
  WordPieceTokenizer& operator=(const WordPieceTokenizer&) = delete;

  Encoding encode(std::string_view text) const;
  // Appends the ids of `text` ([CLS] … [SEP]) to `ids` and gives their number. `scratch` holds the
  // normalised text; reusing it across a batch saves its allocation.
  std::size_t encode_ids(std::string_view text, std::vector<std::int64_t>& ids, std::string& scratch) const;

  // The normalised text and its words, before WordPiece (exposed for tests).
  std::string normalize(std::string_view text) const;
  std::vector<std::string> pre_tokenize(const std::string& normalized) const;
  // The general paths alone: ICU over the whole text, the word pattern run by Oniguruma. The
  // table-driven paths above must give exactly what these give.
  std::string normalize_general(std::string_view text) const;
  std::vector<std::string> pre_tokenize_general(const std::string& normalized) const;
  Encoding encode_general(std::string_view text) const;

  struct Options {
    bool clean_text = true;
    bool handle_chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
  };

 private:
  struct CharTables;
  WordPieceTokenizer();
  void normalize_into(std::string_view text, std::string& out) const;
  template <typename Visit>
  void for_each_word(std::string_view normalized, Visit&& visit) const;
  void word_pieces(std::string_view word, std::vector<std::int64_t>& out) const;
  Encoding frame(const std::vector<std::string>& words) const;

  Options options_;
  const CharTables* chars_ = nullptr;
  PieceTrie vocab_;
  // The "##…" pieces, keyed without their prefix, so a continued piece is looked up in place.
  PieceTrie continued_;
  std::size_t max_input_chars_per_word_ = 100;
  std::int64_t unk_id_ = 0;
  std::int64_t cls_id_ = 0;
  std::int64_t sep_id_ = 0;
  struct Splitter;
  std::unique_ptr<Splitter> splitter_;
};

}  // namespace tolvarek_desktop::services::ai
