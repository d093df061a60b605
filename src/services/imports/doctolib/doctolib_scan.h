#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/imports/doctolib/doctolib_csv.h"
#include "services/service_error.h"
#include "types/doctolib_import.h"

// The first step of an appointment import: which patients of the export may already be on record.
// Reads the patient and mapping tables; writes nothing.
namespace tolvarek_desktop::services::doctolib_import {

// One entry per (export patient, existing patient) pair worth asking about, in the order the
// export's patients first appear: a linked patient whose stored data differ, or each live
// namesake (both names lower-cased in full Unicode) whose birth date does not contradict.
Checked<std::vector<tolvarek_types::DoctolibPatientConflict>> detect_patient_conflicts(
    db::Connection& conn, std::span<const DoctolibCsvRow> rows);

// parse_doctolib_csv, then detect_patient_conflicts, on one connection; then every row counted in
// exactly one figure by the checks the import applies: refused (in `errors`), already imported,
// deleted in Tolvarek, still ahead (`future_rows`), passed but still upcoming, or by status.
Checked<tolvarek_types::DoctolibScanOutput> scan_doctolib_csv(db::Connection& conn, std::string_view csv_content,
                                                              const domain::Clock& clock = domain::system_clock());

}  // namespace tolvarek_desktop::services::doctolib_import

#include "services/service_error.h"

namespace tolvarek_desktop::services::doctolib_import {

// The scan over the open vault on the blocking pool; failures as their display texts.
TextResult<tolvarek_types::DoctolibScanOutput> doctolib_scan_csv(const db::Database& db, std::string_view csv_content);

}  // namespace tolvarek_desktop::services::doctolib_import
