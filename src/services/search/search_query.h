#pragma once

#include <string>
#include <string_view>

#include "domain/result.h"

namespace tolvarek_desktop::services {

// The user's search syntax turned into an FTS5 MATCH expression. User text never reaches MATCH
// itself: FTS5 would refuse "l'angoisse", "Jean-Luc" or "14:30". Understood: words, "quoted
// phrases", +required, -excluded, AND / OR / NOT between terms, and field:term on the indexed
// fields. Plain terms look in the body and both name fields, combined by OR. Every term is emitted
// as a quoted FTS5 string, so the index's own tokenizer cuts it exactly as it cut the documents.
//
struct QueryParseError {
  std::string message;
};

// An empty expression means "matches nothing" (a blank text, only exclusions, only punctuation).
// Errors are the parser's message: "unknown field `{}`", "unbalanced quote", "missing term".
domain::Result<std::string, QueryParseError> parse_search_query(std::string_view text);

// The same text read as plain words only (the retry after the parser refused it).
std::string plain_words_query(std::string_view text);

}  // namespace tolvarek_desktop::services
