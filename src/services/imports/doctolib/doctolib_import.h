#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/database.h"
#include "services/imports/doctolib/doctolib_csv.h"
#include "services/imports/doctolib/doctolib_rows.h"
#include "services/service_error.h"
#include "types/doctolib_import.h"
#include "types/patient.h"

// The second step of an appointment import: patients resolved or created, one session per row,
// each recorded in the export-identifier mapping so a later import of an overlapping export skips
// it. One write transaction for the whole call, a savepoint per row, under the import lock.
namespace tolvarek_desktop::services::doctolib_import {

struct DoctolibImportOptions {
  std::string upcoming_status_action;
  std::string request_id;
  std::int64_t honored_tariff_id = 0;
  std::int64_t no_show_tariff_id = 0;
  std::int64_t cancelled_tariff_id = 0;
  bool mark_honored_as_paid = false;
  // Where "now" is read; the machine's clock when none is given.
  const domain::Clock* clock = nullptr;
};

struct ResolutionEntry {
  std::string action;
  std::optional<std::int64_t> existing_patient_id;
  std::optional<std::string> data_source;
  std::optional<std::string> merge_kind;
};
// csv_patient_id → decision; a later entry for the same id replaces an earlier one.
using ResolutionTable = std::unordered_map<std::string, ResolutionEntry>;
ResolutionTable build_resolution_table(const std::vector<tolvarek_types::DoctolibPatientResolution>& resolutions);

struct ResolvedPatient {
  std::int64_t id = 0;
  std::optional<std::int64_t> default_tariff_id;
};

// What one call shares between its rows.
struct ImportContext {
  db::Connection& conn;
  const DoctolibImportOptions& options;
  const ResolutionTable& resolutions;
  std::string timestamp;  // "%Y-%m-%dT%H:%M:%S", UTC
  std::unordered_map<std::string, ResolvedPatient> cache;
  std::uint64_t patients_created = 0;
  // (export patient, local patient) pairs the import's own scan offers; a merge target outside
  // them is not trusted.
  std::set<std::pair<std::string, std::int64_t>> merge_pairs;
  // Prepared once per call: the session insert and the session look-up run for every row.
  std::optional<db::Statement> insert_session;
  std::optional<db::Statement> session_exists;
};

// Cache, then the mapping of an earlier import, then the practitioner's merge, then a new patient.
Checked<ResolvedPatient> resolve_or_create_patient(ImportContext& ctx, const DoctolibCsvRow& row);

// The rows handled in file order; a row error rolls back that row only. A failed motive fix-up
// rolls back the whole call.
Checked<tolvarek_types::DoctolibImportOutput> execute_doctolib_import(db::Connection& conn,
                                                                      const std::vector<DoctolibCsvRow>& rows,
                                                                      const DoctolibImportOptions& options,
                                                                      const ResolutionTable& resolutions);

// parse_doctolib_csv, then execute_doctolib_import.
Checked<tolvarek_types::DoctolibImportOutput> doctolib_import_csv_internal(db::Connection& conn,
                                                                           std::string_view csv_content,
                                                                           const DoctolibImportOptions& options,
                                                                           const ResolutionTable& resolutions);

}  // namespace tolvarek_desktop::services::doctolib_import

namespace tolvarek_desktop::services::doctolib_import {

// The import over the open vault on the blocking pool ("doctolib_import_csv.join" when the task dies).
Checked<tolvarek_types::DoctolibImportOutput> doctolib_import_csv(const db::Database& db, std::string csv_content,
                                                                  DoctolibImportOptions options,
                                                                  ResolutionTable resolutions);

// A patient's merge audit rows, newest first.
Checked<std::vector<tolvarek_types::PatientMergeEvent>> list_patient_merge_events(const db::Database& db,
                                                                                  std::int64_t patient_id);

}  // namespace tolvarek_desktop::services::doctolib_import
