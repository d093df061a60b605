#pragma once

// Search result records of the global search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// A patient found by the global search.
struct PatientHit {
  std::int64_t patient_id = 0;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> snippet;  // null for patients found by name
  std::optional<std::string> preferred_first_name;
};
template <>
struct Record<PatientHit> {
  static constexpr std::string_view name = "PatientHit";
  static constexpr auto fields =
      std::tuple{json::field("patient_id", &PatientHit::patient_id), json::field("first_name", &PatientHit::first_name),
                 json::field("last_name", &PatientHit::last_name), json::field("snippet", &PatientHit::snippet),
                 json::field("preferred_first_name", &PatientHit::preferred_first_name)};
};

// A note passage found by the global search.
struct NoteHit {
  std::int64_t note_id = 0;
  std::int64_t patient_id = 0;
  std::string patient_first_name;
  std::string patient_last_name;
  std::string session_date;
  std::optional<std::int64_t> chunk_id;
  std::optional<std::int64_t> chunk_index;
  std::string snippet;
  double score = 0.0;                       // higher is better
  std::optional<std::string> match_source;  // "lexical", "semantic" or "hybrid"
  std::optional<std::string> patient_preferred_first_name;
};
template <>
struct Record<NoteHit> {
  static constexpr std::string_view name = "NoteHit";
  static constexpr auto fields =
      std::tuple{json::field("note_id", &NoteHit::note_id),
                 json::field("patient_id", &NoteHit::patient_id),
                 json::field("patient_first_name", &NoteHit::patient_first_name),
                 json::field("patient_last_name", &NoteHit::patient_last_name),
                 json::field("session_date", &NoteHit::session_date),
                 json::field("chunk_id", &NoteHit::chunk_id),
                 json::field("chunk_index", &NoteHit::chunk_index),
                 json::field("snippet", &NoteHit::snippet),
                 json::field("score", &NoteHit::score),
                 json::field("match_source", &NoteHit::match_source),
                 json::field("patient_preferred_first_name", &NoteHit::patient_preferred_first_name)};
};

// The reply of search_global: two arrays, empty when nothing is found.
struct SearchGlobalResult {
  std::vector<PatientHit> patients;
  std::vector<NoteHit> notes;
};
template <>
struct Record<SearchGlobalResult> {
  static constexpr std::string_view name = "SearchGlobalResult";
  static constexpr auto fields = std::tuple{json::field("patients", &SearchGlobalResult::patients),
                                            json::field("notes", &SearchGlobalResult::notes)};
};

// What this build can search: `semantic` is false without a model source (word search only).
struct SearchCapabilities {
  bool semantic = false;
};
template <>
struct Record<SearchCapabilities> {
  static constexpr std::string_view name = "SearchCapabilities";
  static constexpr auto fields = std::tuple{json::field("semantic", &SearchCapabilities::semantic)};
};
}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientHit);
TOLVAREK_EXTERN_RECORD(tolvarek_types::NoteHit);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SearchGlobalResult);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SearchCapabilities);
