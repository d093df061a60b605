/*
 * Describes each record twice: as a plain struct that C++ code fills, and as a Record
 * specialization whose constexpr tuple ties a JSON key to a pointer to the matching member. The
 * keys are thus data that shared code can walk, and no record here carries a converter of its own.
 * Records nest by value: a batch input holds concepts, and each of those holds its mentions, so
 * the inner types are declared first. The structs check nothing themselves; an allowed set of
 * words for a string is stated only in comments.
 */
#pragma once

// Clinical concept records: the concepts and mentions the concept commands answer, and the inputs
// of the write commands. Every id here is the decimal text of the integer row id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

struct Concept {
  // Text, so row 42 travels as "42", unlike the patient and session ids of the e-mail records,
  // which are integers.
  std::string id;
  std::string type;                       // theme, person or tag
  std::optional<std::string> patient_id;  // person concepts only
  std::string label;
  std::string normalized;
  std::string created_at;
};
// Has to follow the struct, because a pointer to a member can only be formed once the class is
// complete.
template <>
struct Record<Concept> {
  static constexpr std::string_view name = "Concept";
  // The key is a separate string from the member name, so renaming a member leaves the JSON
  // unchanged until the string is edited too. A new member stays out of the list until it gets an
  // entry here.
  static constexpr auto fields = std::tuple{json::field("id", &Concept::id),
                                            json::field("type", &Concept::type),
                                            json::field("patient_id", &Concept::patient_id),
                                            json::field("label", &Concept::label),
                                            json::field("normalized", &Concept::normalized),
                                            json::field("created_at", &Concept::created_at)};
};

struct ConceptMention {
  std::string id;
  std::string note_id;
  // Optional because a mention can belong to a note without naming a chunk of it.
  std::optional<std::string> chunk_id;
  std::string concept_id;
  // Optional rather than zero by default, so that position 0 stays distinct from no position. The
  // two ends are separate optionals, and the type allows one without the other: check both before
  // using them as a range.
  std::optional<std::int64_t> from_pos;
  std::optional<std::int64_t> to_pos;
  std::string source;  // llm, user or rule
  // An empty value means no score was given, which is not the same as a score of 0.0. The type
  // sets no range.
  std::optional<double> confidence;
  std::string created_at;
};
template <>
struct Record<ConceptMention> {
  static constexpr std::string_view name = "ConceptMention";
  static constexpr auto fields = std::tuple{json::field("id", &ConceptMention::id),
                                            json::field("note_id", &ConceptMention::note_id),
                                            json::field("chunk_id", &ConceptMention::chunk_id),
                                            json::field("concept_id", &ConceptMention::concept_id),
                                            json::field("from_pos", &ConceptMention::from_pos),
                                            json::field("to_pos", &ConceptMention::to_pos),
                                            json::field("source", &ConceptMention::source),
                                            json::field("confidence", &ConceptMention::confidence),
                                            json::field("created_at", &ConceptMention::created_at)};
};

// One place a concept is mentioned, with the leading text of its chunk (or of the whole note).
struct ConceptMentionWithContext {
  // Keyed "mention_id" here but "id" in ConceptMention. This record has no concept_id, so whoever
  // receives it must already know which concept was asked about.
  std::string mention_id;
  std::string note_id;
  std::optional<std::string> chunk_id;
  std::optional<std::int64_t> from_pos;
  std::optional<std::int64_t> to_pos;
  std::string source;
  std::optional<double> confidence;
  // A number, while the created_at values of the other records are text. 86400000 stands for one
  // day after the epoch; the 64 bits are needed because milliseconds overflow a signed 32-bit
  // integer after about 25 days.
  std::optional<std::int64_t> session_date;  // epoch milliseconds
  std::optional<std::string> note_snippet;
};
template <>
struct Record<ConceptMentionWithContext> {
  static constexpr std::string_view name = "ConceptMentionWithContext";
  static constexpr auto fields = std::tuple{json::field("mention_id", &ConceptMentionWithContext::mention_id),
                                            json::field("note_id", &ConceptMentionWithContext::note_id),
                                            json::field("chunk_id", &ConceptMentionWithContext::chunk_id),
                                            json::field("from_pos", &ConceptMentionWithContext::from_pos),
                                            json::field("to_pos", &ConceptMentionWithContext::to_pos),
                                            json::field("source", &ConceptMentionWithContext::source),
                                            json::field("confidence", &ConceptMentionWithContext::confidence),
                                            json::field("session_date", &ConceptMentionWithContext::session_date),
                                            json::field("note_snippet", &ConceptMentionWithContext::note_snippet)};
};

// The argument `input` of upsert_concept.
struct UpsertConceptInput {
  // Keyed "concept_type" on the way in, but "type" in the Concept record. The input has no id,
  // normalized or created_at, so a caller cannot supply them through it.
  std::string concept_type;
  std::string label;
  std::optional<std::string> patient_id;
};
template <>
struct Record<UpsertConceptInput> {
  static constexpr std::string_view name = "UpsertConceptInput";
  static constexpr auto fields = std::tuple{json::field("concept_type", &UpsertConceptInput::concept_type),
                                            json::field("label", &UpsertConceptInput::label),
                                            json::field("patient_id", &UpsertConceptInput::patient_id)};
};

// The argument `mention` of create_concept_mention, and each mention of a batch entry.
struct MentionInput {
  // A plain string even inside a batch, where the note_id of the enclosing
  // UpsertConceptAndMentionsInput is the one the mention is recorded against.
  std::string note_id;
  std::optional<std::string> chunk_id;
  std::optional<std::int64_t> from_pos;
  std::optional<std::int64_t> to_pos;
  std::string source;
  std::optional<double> confidence;
};
template <>
struct Record<MentionInput> {
  static constexpr std::string_view name = "MentionInput";
  static constexpr auto fields = std::tuple{
      json::field("note_id", &MentionInput::note_id),   json::field("chunk_id", &MentionInput::chunk_id),
      json::field("from_pos", &MentionInput::from_pos), json::field("to_pos", &MentionInput::to_pos),
      json::field("source", &MentionInput::source),     json::field("confidence", &MentionInput::confidence)};
};

// One concept of a batch, with the mentions found for it.
struct ConceptWithMentions {
  // The same three keys as UpsertConceptInput, repeated flat so that they sit beside "mentions" in
  // one JSON object instead of inside a nested one.
  std::string concept_type;
  std::string label;
  std::optional<std::string> patient_id;
  // An empty list is a valid value of the type: a concept with no mention to record.
  std::vector<MentionInput> mentions;
};
template <>
struct Record<ConceptWithMentions> {
  static constexpr std::string_view name = "ConceptWithMentions";
  static constexpr auto fields = std::tuple{json::field("concept_type", &ConceptWithMentions::concept_type),
                                            json::field("label", &ConceptWithMentions::label),
                                            json::field("patient_id", &ConceptWithMentions::patient_id),
                                            json::field("mentions", &ConceptWithMentions::mentions)};
};

// The argument `input` of upsert_concept_and_mentions: every mention is recorded against `note_id`.
struct UpsertConceptAndMentionsInput {
  std::string note_id;
  // Two entries with three and one mentions describe four mentions in all, each tied to its own
  // concept and to the one note.
  std::vector<ConceptWithMentions> concepts;
};
template <>
struct Record<UpsertConceptAndMentionsInput> {
  static constexpr std::string_view name = "UpsertConceptAndMentionsInput";
  static constexpr auto fields = std::tuple{json::field("note_id", &UpsertConceptAndMentionsInput::note_id),
                                            json::field("concepts", &UpsertConceptAndMentionsInput::concepts)};
};

}  // namespace tolvarek_types

// Placed after the namespace closes, hence the qualified names, and after the specializations,
// which must be declared before anything uses them. Keep the list in step with the one in
// concept.cpp.
TOLVAREK_EXTERN_RECORD(tolvarek_types::Concept);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ConceptMention);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ConceptMentionWithContext);
TOLVAREK_EXTERN_RECORD(tolvarek_types::UpsertConceptInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::MentionInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ConceptWithMentions);
TOLVAREK_EXTERN_RECORD(tolvarek_types::UpsertConceptAndMentionsInput);
