/*
 * Reduces a piece of markup to plain words in three steps: drop a head that is the rest of a cut
 * tag, copy the remainder with tags and entities replaced, then join the words with single spaces.
 * "Hello<b>big</b>&nbsp; day" becomes "Hello big day".
 */
#include "domain/markup_text.h"

#include <cctype>
#include <utility>

#include "domain/text.h"

namespace tolvarek_desktop::domain::text {

std::string markup_plain_text(std::string_view markup) {
  // A head cut inside a tag: what stands before its closing '>' is the tag's rest.
  const std::size_t first_close = markup.find('>');
  const std::size_t first_open = markup.find('<');
  if (first_close != std::string_view::npos && (first_open == std::string_view::npos || first_close < first_open)) {
    markup.remove_prefix(first_close + 1);
  }
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
  };
  std::string spaced;
  spaced.reserve(markup.size());
  for (std::size_t i = 0; i < markup.size();) {
    const char c = markup[i];
    if (c == '<') {
      const std::size_t close = markup.find('>', i);
      if (close == std::string_view::npos) break;  // a tail cut inside a tag
      // The space keeps text on both sides of a tag apart, as in "one<br>two"; it also splits a
      // word with a tag inside it.
      spaced += ' ';
      i = close + 1;
      continue;
    }
    // Decoded text goes straight to the output and is not scanned again: "&amp;lt;" gives "&lt;",
    // and a decoded '<' cannot open a tag. Entity names match in any letter case, while an unknown
    // or cut entity is copied as it stands.
    if (c == '&') {
      bool decoded = false;
      for (const auto& [entity, text] : kEntities) {
        if (markup.size() - i >= entity.size()) {
          std::string lowered(markup.substr(i, entity.size()));
          for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          if (lowered == entity) {
            spaced += text;
            i += entity.size();
            decoded = true;
            break;
          }
        }
      }
      if (decoded) continue;
    }
    spaced += c;
    ++i;
  }
  std::string out;
  for (const std::string& word : split_whitespace(spaced)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace tolvarek_desktop::domain::text
