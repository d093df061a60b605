#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/utils.h"
#include "types/patient.h"

namespace tolvarek_desktop {
struct AppState;
}

// The patient-file commands: create, read, update, soft delete, the lists, the timeline, the
// billing summary and the portal-space flag.
namespace tolvarek_desktop::commands {

// The ordered field rules shared by create_patient and update_patient: the first failing rule
// is the answer. Returns the cleaned fields (trimmed, names normalised, blanks absent, the
// currency as its code). The tariff's existence is checked later, against the database.
Checked<tolvarek_types::CreatePatientInput> apply_patient_field_rules(const tolvarek_types::CreatePatientInput& input);

// Trimmed; absent stays absent; otherwise exactly "EUR", "CHF" or "MGA".
Checked<std::optional<std::string>> validate_optional_expected_currency(const std::optional<std::string>& value);

// The full patient list without the command's log events (the patient search answers an empty
// text with it).
Checked<std::vector<tolvarek_types::PatientListItem>> get_all_patients_internal(AppState& state);

}  // namespace tolvarek_desktop::commands
