#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/imports/doctolib/doctolib_csv.h"
#include "services/service_error.h"

// What becomes of one appointment row, decided the same way by the scan, which tells the
// practitioner, and by the import, which acts on it: so what the scan counts as importable is what
// the import creates.
namespace tolvarek_desktop::services::doctolib_import {

// Rows per Doctolib patient id over the whole file; rows without an id are not counted.
std::unordered_map<std::string, std::uint64_t> rows_per_patient(std::span<const DoctolibCsvRow> rows);

// Why a row is refused before any patient is looked at, in this order: no patient id, the
// plausibility checks (a birth date after today, control characters in the name, more than 500
// rows of the patient), a start that does not read, a status wording no rule knows. Nothing when
// the row passes. `now` is the practice's wall clock.
std::optional<std::string> row_refusal(const DoctolibCsvRow& row, std::uint64_t patient_rows,
                                       const domain::LocalDateTime& now);

// The key an imported appointment is remembered by: its Doctolib id, else the patient and the start.
std::string session_key(const DoctolibCsvRow& row, std::string_view start);

// What an earlier import left under a key. A session deleted in Tolvarek keeps its mapping (marked
// deleted, or naming a session no longer there), so that a later import of the same export does
// not bring it back.
struct PriorImport {
  enum class Kind { None, Present, Deleted, Unreadable };
  Kind kind = Kind::None;
  std::int64_t mapping_id = 0;  // for Unreadable: the mapping whose local id names no session
};
// Throws SqlError when the session look-up fails; a failed mapping look-up is its error.
// `session_exists` is prepared on first use and kept for the next rows.
Checked<PriorImport> find_prior_import(db::Connection& conn, std::string_view key,
                                       std::optional<db::Statement>& session_exists);

// The patient name escaped for the control-character message: \t \r \n, backslash before quote,
// apostrophe and backslash, \u{hex} for everything outside printable ASCII.
std::string escape_name(std::string_view name);

}  // namespace tolvarek_desktop::services::doctolib_import
