#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/search/search_index.h"
#include "services/search/vector_index.h"
#include "services/service_error.h"
#include "types/search.h"

// The global search box: patients by name, note passages by words (the full-text index, or a
// LIKE scan while it is not open) and by meaning (vector hits resolved against the vault).
// Hits whose chunk or note is gone, or whose patient is soft-deleted, are never answered.
namespace tolvarek_desktop::services {

inline constexpr std::size_t kPatientHitLimit = 10;
inline constexpr std::size_t kLexicalHitLimit = 50;
inline constexpr std::size_t kSemanticHitLimit = 50;
inline constexpr std::size_t kNoteHitLimit = 100;
inline constexpr float kMaxSemanticDistance = 0.65F;
inline constexpr std::size_t kNoteSnippetChars = 220;

// Patients and lexical note hits for a trimmed text of at least 2 characters. `index` absent:
// the LIKE fallback. A text the full-text parser refuses is searched again as plain words.
Checked<tolvarek_types::SearchGlobalResult> search_global_lexical(const db::Database& db, const std::string& trimmed,
                                                                  std::shared_ptr<SearchIndex> index);

// Vector hits (nearest first) as note hits: farther than 0.65 dropped, each resolved by chunk id.
Checked<std::vector<tolvarek_types::NoteHit>> semantic_search_notes(const db::Database& db,
                                                                    const std::vector<VectorSearchHit>& hits);

// Merges semantic hits into the lexical list (same chunk: one "hybrid" hit with the mean
// score), then a stable sort by score, best first, and the cap of 100.
void merge_semantic_hits(std::vector<tolvarek_types::NoteHit>& notes, std::vector<tolvarek_types::NoteHit> semantic);

}  // namespace tolvarek_desktop::services
