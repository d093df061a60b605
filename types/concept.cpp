/*
 * Holds one TOLVAREK_INSTANTIATE_RECORD line for each of the seven concept records, matching one
 * for one the TOLVAREK_EXTERN_RECORD lines that close the header.
 */
#include "types/concept.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::Concept);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ConceptMention);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ConceptMentionWithContext);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::UpsertConceptInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::MentionInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ConceptWithMentions);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::UpsertConceptAndMentionsInput);
