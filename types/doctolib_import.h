#pragma once

// Records of the two steps of the Doctolib appointment-export import: scan, then import.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The argument `input` of doctolib_scan_csv.
struct DoctolibScanInput {
  std::string csv_content;
};
template <>
struct Record<DoctolibScanInput> {
  static constexpr std::string_view name = "DoctolibScanInput";
  static constexpr auto fields = std::tuple{json::field("csv_content", &DoctolibScanInput::csv_content)};
};

// A patient of the file that matches one on record.
struct DoctolibPatientConflict {
  std::string csv_patient_id;  // the key of the conflict
  std::string csv_first_name;
  std::string csv_last_name;
  std::optional<std::string> csv_birth_date;
  std::optional<std::string> csv_email;
  std::optional<std::string> csv_phone;
  std::int64_t existing_patient_id = 0;
  std::string existing_first_name;
  std::string existing_last_name;
  std::optional<std::string> existing_birth_date;
  std::optional<std::string> existing_email;
  std::optional<std::string> existing_phone;
  bool has_data_conflict = false;
  bool auto_merge = false;
  bool matched_by_doctolib_id = false;  // matched through the stored export-identifier mapping
};
template <>
struct Record<DoctolibPatientConflict> {
  static constexpr std::string_view name = "DoctolibPatientConflict";
  static constexpr auto fields =
      std::tuple{json::field("csv_patient_id", &DoctolibPatientConflict::csv_patient_id),
                 json::field("csv_first_name", &DoctolibPatientConflict::csv_first_name),
                 json::field("csv_last_name", &DoctolibPatientConflict::csv_last_name),
                 json::field("csv_birth_date", &DoctolibPatientConflict::csv_birth_date),
                 json::field("csv_email", &DoctolibPatientConflict::csv_email),
                 json::field("csv_phone", &DoctolibPatientConflict::csv_phone),
                 json::field("existing_patient_id", &DoctolibPatientConflict::existing_patient_id),
                 json::field("existing_first_name", &DoctolibPatientConflict::existing_first_name),
                 json::field("existing_last_name", &DoctolibPatientConflict::existing_last_name),
                 json::field("existing_birth_date", &DoctolibPatientConflict::existing_birth_date),
                 json::field("existing_email", &DoctolibPatientConflict::existing_email),
                 json::field("existing_phone", &DoctolibPatientConflict::existing_phone),
                 json::field("has_data_conflict", &DoctolibPatientConflict::has_data_conflict),
                 json::field("auto_merge", &DoctolibPatientConflict::auto_merge),
                 json::field("matched_by_doctolib_id", &DoctolibPatientConflict::matched_by_doctolib_id)};
};

// A row of the file that failed to import.
struct DoctolibImportRowError {
  std::uint64_t row_num = 0;
  std::string reason;
  std::optional<std::string> patient_name;
  std::optional<std::string> date;
};
template <>
struct Record<DoctolibImportRowError> {
  static constexpr std::string_view name = "DoctolibImportRowError";
  static constexpr auto fields = std::tuple{json::field("row_num", &DoctolibImportRowError::row_num),
                                            json::field("reason", &DoctolibImportRowError::reason),
                                            json::field("patient_name", &DoctolibImportRowError::patient_name),
                                            json::field("date", &DoctolibImportRowError::date)};
};

// The reply of doctolib_scan_csv.
struct DoctolibScanOutput {
  std::uint64_t total_rows = 0;
  std::vector<std::string> agendas;  // in order of first appearance
  std::uint64_t upcoming_rows = 0;
  std::vector<DoctolibPatientConflict> conflicts;
  std::uint64_t future_rows = 0;               // dated after today, whatever their status
  std::vector<DoctolibImportRowError> errors;  // rows the import would refuse, known before it runs
  // The rows dated today or earlier, not upcoming, by the status their wording stands for.
  std::uint64_t completed_rows = 0;
  std::uint64_t no_show_rows = 0;
  std::uint64_t cancelled_rows = 0;
  // Rows an earlier import brought in: their session is still here, or was deleted in Tolvarek
  // (neither is imported again).
  std::uint64_t already_imported_rows = 0;
  std::uint64_t deleted_rows = 0;
};
template <>
struct Record<DoctolibScanOutput> {
  static constexpr std::string_view name = "DoctolibScanOutput";
  static constexpr auto fields =
      std::tuple{json::field("total_rows", &DoctolibScanOutput::total_rows),
                 json::field("agendas", &DoctolibScanOutput::agendas),
                 json::field("upcoming_rows", &DoctolibScanOutput::upcoming_rows),
                 json::field("conflicts", &DoctolibScanOutput::conflicts),
                 json::field("future_rows", &DoctolibScanOutput::future_rows),
                 json::field("errors", &DoctolibScanOutput::errors),
                 json::field("completed_rows", &DoctolibScanOutput::completed_rows),
                 json::field("no_show_rows", &DoctolibScanOutput::no_show_rows),
                 json::field("cancelled_rows", &DoctolibScanOutput::cancelled_rows),
                 json::field("already_imported_rows", &DoctolibScanOutput::already_imported_rows),
                 json::field("deleted_rows", &DoctolibScanOutput::deleted_rows)};
};

// The practitioner's decision on one conflict.
struct DoctolibPatientResolution {
  std::string csv_patient_id;
  std::string action;                      // "merge" or "create_new"
  std::optional<std::string> data_source;  // "csv" or "tolvaerk"
  std::optional<std::int64_t> existing_patient_id;
  std::optional<std::string> merge_kind;  // "auto" or "manual"
};
template <>
struct Record<DoctolibPatientResolution> {
  static constexpr std::string_view name = "DoctolibPatientResolution";
  static constexpr auto fields =
      std::tuple{json::field("csv_patient_id", &DoctolibPatientResolution::csv_patient_id),
                 json::field("action", &DoctolibPatientResolution::action),
                 json::field("data_source", &DoctolibPatientResolution::data_source),
                 json::field("existing_patient_id", &DoctolibPatientResolution::existing_patient_id),
                 json::field("merge_kind", &DoctolibPatientResolution::merge_kind)};
};

// The argument `input` of doctolib_import_csv; every field is required.
struct DoctolibImportInput {
  std::string csv_content;
  std::int64_t honored_tariff_id = 0;
  std::int64_t no_show_tariff_id = 0;
  std::int64_t cancelled_tariff_id = 0;
  bool mark_honored_as_paid = false;
  std::string upcoming_status_action;  // "skip", "completed", "cancelled" or "no_show"
  std::vector<DoctolibPatientResolution> resolutions;
};
template <>
struct Record<DoctolibImportInput> {
  static constexpr std::string_view name = "DoctolibImportInput";
  static constexpr auto fields =
      std::tuple{json::field("csv_content", &DoctolibImportInput::csv_content),
                 json::field("honored_tariff_id", &DoctolibImportInput::honored_tariff_id),
                 json::field("no_show_tariff_id", &DoctolibImportInput::no_show_tariff_id),
                 json::field("cancelled_tariff_id", &DoctolibImportInput::cancelled_tariff_id),
                 json::field("mark_honored_as_paid", &DoctolibImportInput::mark_honored_as_paid),
                 json::field("upcoming_status_action", &DoctolibImportInput::upcoming_status_action),
                 json::field("resolutions", &DoctolibImportInput::resolutions)};
};

// The reply of doctolib_import_csv.
struct DoctolibImportOutput {
  std::uint64_t total_rows = 0;
  std::uint64_t inserted_rows = 0;
  std::uint64_t skipped_rows = 0;
  std::uint64_t error_rows = 0;
  std::uint64_t patients_created = 0;
  std::vector<DoctolibImportRowError> errors;
  // Of `skipped_rows`: those an earlier import brought in whose session is still here, and those
  // whose session was deleted in Tolvarek; the rest are upcoming rows the practitioner skipped.
  std::uint64_t already_imported_rows = 0;
  std::uint64_t deleted_rows = 0;
};
template <>
struct Record<DoctolibImportOutput> {
  static constexpr std::string_view name = "DoctolibImportOutput";
  static constexpr auto fields =
      std::tuple{json::field("total_rows", &DoctolibImportOutput::total_rows),
                 json::field("inserted_rows", &DoctolibImportOutput::inserted_rows),
                 json::field("skipped_rows", &DoctolibImportOutput::skipped_rows),
                 json::field("error_rows", &DoctolibImportOutput::error_rows),
                 json::field("patients_created", &DoctolibImportOutput::patients_created),
                 json::field("errors", &DoctolibImportOutput::errors),
                 json::field("already_imported_rows", &DoctolibImportOutput::already_imported_rows),
                 json::field("deleted_rows", &DoctolibImportOutput::deleted_rows)};
};
}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibScanInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibPatientConflict);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibImportRowError);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibScanOutput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibPatientResolution);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibImportInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DoctolibImportOutput);
