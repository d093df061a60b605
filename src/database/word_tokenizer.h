#pragma once

#include "database/database.h"

namespace tolvarek_desktop::db {

// Name of the full-text tokenizer the search index declares: FTS5's unicode61 that folds accents
// and case ("anxiété" is found by "anxiete", as the lists find patients), and drops tokens of 40
// bytes or more so that pasted hashes and long runs never bloat the index.
inline constexpr const char* kWordTokenizer = "tolvarek_words";
inline constexpr int kMaxTokenBytes = 40;

// Registers the tokenizer on this connection. Throws SqlError when FTS5 is not available.
void register_word_tokenizer(Connection& conn);

}  // namespace tolvarek_desktop::db
