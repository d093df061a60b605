#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/result.h"

namespace tolvarek_desktop::services::ai {

// The token ids of one text: [CLS] word pieces [SEP], at most `kMaxTokens` long.
struct Encoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> type_ids;
};

// BERT's WordPiece tokenizer, read from a tokenizer.json: BertNormalizer (clean text, space CJK
// ideographs, strip accents, lower-case), BertPreTokenizer (white space and punctuation), WordPiece
// and [CLS]/[SEP] around the text. Any other component is refused by name, since the vectors would
// silently differ from the model's training.
class WordPieceTokenizer {
 public:
  static constexpr std::size_t kMaxTokens = 512;

  static domain::Result<std::shared_ptr<WordPieceTokenizer>, std::string> from_json(std::string_view json_text);
  ~WordPieceTokenizer();
  WordPieceTokenizer(const WordPieceTokenizer&) = delete;
  WordPieceTokenizer& operator=(const WordPieceTokenizer&) = delete;

  Encoding encode(std::string_view text) const;
  // The normalised text and its words, before WordPiece (exposed for tests).
  std::string normalize(std::string_view text) const;
  std::vector<std::string> pre_tokenize(const std::string& normalized) const;

 private:
  WordPieceTokenizer();
  void word_pieces(const std::string& word, std::vector<std::int64_t>& out) const;

  bool clean_text_ = true;
  bool handle_chinese_chars_ = true;
  bool strip_accents_ = true;
  bool lowercase_ = true;
  // Looked up by string_view, so trying a piece allocates nothing.
  struct PieceHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::int64_t, PieceHash, std::equal_to<>> vocab_;
  std::string prefix_ = "##";
  std::size_t max_input_chars_per_word_ = 100;
  std::int64_t unk_id_ = 0;
  std::int64_t cls_id_ = 0;
  std::int64_t sep_id_ = 0;
  struct Splitter;
  std::unique_ptr<Splitter> splitter_;
};

}  // namespace tolvarek_desktop::services::ai
