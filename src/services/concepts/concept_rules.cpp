/*
 * Checks the type, scope, source and label of a concept and derives the key by which labels are
 * compared. check_concept chains the type, scope and label checks, stops at the first failure and
 * returns its text; validate_source stands apart from that chain.
 */
#include "services/concepts/concept_rules.h"

#include <array>

#include "domain/text.h"

namespace tolvarek_desktop::services::concepts {

namespace {

// Only the outer white space is forgiven: " tag " is accepted and returned as "tag", while "Tag"
// gives the failure text.
template <std::size_t N>
TextResult<AcceptedWord> one_of(std::string_view text, const std::array<std::string_view, N>& allowed,
                                const char* failure) {
  std::string trimmed = domain::text::trim(text);
  for (std::string_view word : allowed) {
    if (trimmed == word) return AcceptedWord{std::move(trimmed)};
  }
  return std::string(failure);
}

// Also trims, since a space is added only between words: "  a \t b " becomes "a b".
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const std::string& word : domain::text::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

TextResult<AcceptedWord> validate_concept_type(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kTypes{"theme", "person", "tag"};
  return one_of(text, kTypes, "concept type must be one of: theme, person, tag");
}

// Expects the trimmed word from validate_concept_type; a word outside the three types passes
// unchecked.
TextResult<void> validate_concept_scope(std::string_view concept_type, const std::optional<std::string>& patient_id) {
  if (concept_type == "person" && !patient_id) return std::string("person concepts require a patient_id");
  if ((concept_type == "theme" || concept_type == "tag") && patient_id) {
    return std::string("theme/tag concepts must be global (no patient_id)");
  }
  return {};
}

TextResult<AcceptedWord> validate_source(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kSources{"llm", "user", "rule"};
  return one_of(text, kSources, "source must be one of: llm, user, rule");
}

std::string normalize_concept_label(std::string_view label) {
  // Lower-casing comes before the decomposition, so a letter the decomposition makes (the
  // double-struck H) keeps its case.
  const std::string lowered = domain::text::to_lower(collapse_whitespace(label));
  // The second collapse is needed because removed characters can leave extra blanks: "Anger -
  // Work" ends as "anger work".
  return collapse_whitespace(domain::text::compatibility_word_chars(lowered));
}

TextResult<ConceptKey> check_concept(std::string_view concept_type, std::string_view label,
                                     const std::optional<std::string>& patient_id) {
  auto type = validate_concept_type(concept_type);
  if (!type) return type.error();
  // Uses the accepted type and not the raw argument, so " person " still requires a patient.
  if (auto scope = validate_concept_scope(type.value().text, patient_id); !scope) return scope.error();
  std::string trimmed = domain::text::trim(label);
  if (trimmed.empty()) return std::string("label is required");
  std::string normalized = normalize_concept_label(trimmed);
  // A label such as "!!!" is not empty after trimming but has no letter or number left to form a
  // key.
  if (normalized.empty()) return std::string("label produces empty normalized form");
  return ConceptKey{type.value().text, patient_id, std::move(trimmed), std::move(normalized)};
}

}  // namespace tolvarek_desktop::services::concepts
