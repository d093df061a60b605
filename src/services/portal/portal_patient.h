#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/database.h"
#include "types/patient.h"

namespace tolvarek_desktop::services::portal {

// The live patient as activation and deposits send it: the patients' own reader.
using PatientRow = tolvarek_types::Patient;

// Throws the no-row error (NotFound "Resource not found") for an unknown or soft-deleted patient,
// and a SQL error for a NULL in a required column.
PatientRow read_patient_row(db::Connection& conn, std::int64_t patient_id);

// The e-mail the portal is given, absent when blank once trimmed (the stored text is sent as is).
std::optional<std::string> usable_email(const PatientRow& row);

// `created_at` up to its first "T".
std::string patient_since(const PatientRow& row);

}  // namespace tolvarek_desktop::services::portal
