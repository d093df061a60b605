#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/concepts/concept_rules.h"
#include "services/service_error.h"
#include "types/concept.h"

// The clinical-concept use cases over the open vault. Ids are the decimal texts the page sends,
// bound as text: integer id columns compare and store them as the numbers they spell. Failures
// are plain texts: the pool's, the engine's, or a refused reference.
namespace tolvarek_desktop::services::concepts {

inline constexpr std::uint32_t kDefaultMentionLimit = 50;
inline constexpr std::uint32_t kMaxMentionLimit = 200;

// The patient's person concepts, and the themes and tags mentioned in the patient's live notes,
// each once, by label in byte order.
TextResult<std::vector<tolvarek_types::Concept>> list_patient_concepts(const db::Database& db,
                                                                       const std::string& patient_id);

// Where the concept is mentioned in the patient's live notes, newest session first, with the
// first 120 characters of the chunk (or of the note without a chunk). 50 rows by default, 200 at most.
TextResult<std::vector<tolvarek_types::ConceptMentionWithContext>> get_concept_mentions(
    const db::Database& db, const std::string& patient_id, const std::string& concept_id,
    std::optional<std::uint32_t> limit);

// Deletes the mention with that id; an unknown id is not an error.
TextResult<void> delete_concept_mention(const db::Database& db, const std::string& mention_id);

// The stored concept of that identity, or a new one.
TextResult<tolvarek_types::Concept> upsert_concept(const db::Database& db, ConceptKey key);

// The stored mention of that identity, or a new one. The chunk, when given, must be one of the
// note's, and a person concept's mention must lie in a note of that patient.
TextResult<tolvarek_types::ConceptMention> create_concept_mention(const db::Database& db, const std::string& concept_id,
                                                                  tolvarek_types::MentionInput mention,
                                                                  std::string source);

// Each concept found or created, its mentions recorded against the batch's note, in input order.
// The first failure ends the batch; what was written before it stays.
TextResult<std::vector<tolvarek_types::Concept>> upsert_concept_and_mentions(
    const db::Database& db, tolvarek_types::UpsertConceptAndMentionsInput input);

}  // namespace tolvarek_desktop::services::concepts
