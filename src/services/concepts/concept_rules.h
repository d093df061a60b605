#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/service_error.h"

// The vocabularies of clinical concepts and the label key that decides when two labels name the
// same concept. Pure: no database, no log. Failures are the texts the commands answer.
namespace tolvarek_desktop::services::concepts {

// A word of a closed vocabulary, as accepted (trimmed).
struct AcceptedWord {
  std::string text;
};

// "theme", "person" or "tag" after trimming, case-sensitive.
TextResult<AcceptedWord> validate_concept_type(std::string_view text);
// A person belongs to one patient; themes and tags are global. An empty patient id counts as given.
TextResult<void> validate_concept_scope(std::string_view concept_type, const std::optional<std::string>& patient_id);
// "llm", "user" or "rule" after trimming, case-sensitive.
TextResult<AcceptedWord> validate_source(std::string_view text);
// Trimmed, white space collapsed, lower-cased, compatibility-decomposed without marks, only
// letters, numbers and single spaces left. May be empty.
std::string normalize_concept_label(std::string_view label);

// A concept as the write commands identify it, once its checks have passed.
struct ConceptKey {
  std::string type;
  std::optional<std::string> patient_id;
  std::string label;       // trimmed, inner white space as given
  std::string normalized;  // normalize_concept_label of the label
};

// The checks of one concept in their order: type, scope, then the label rule ("label is
// required", "label produces empty normalized form").
TextResult<ConceptKey> check_concept(std::string_view concept_type, std::string_view label,
                                     const std::optional<std::string>& patient_id);

}  // namespace tolvarek_desktop::services::concepts
