#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/service_error.h"
#include "types/patient.h"

// The use cases of the patient file over the open vault: each runs on one pooled connection of
// the blocking pool and answers a value or the error the page receives. They write no log lines of
// their own beyond the errors' constructors; the commands log the requests.
namespace tolvarek_desktop::services::patients {

// The field rules first (the first failing rule answers), then the tariff, then the insert; the
// row as stored.
Checked<tolvarek_types::Patient> create_patient(const db::Database& db,
                                                const tolvarek_types::CreatePatientInput& input);
// The live patient, or NotFound "patient not found: {id}".
Checked<tolvarek_types::Patient> get_patient(const db::Database& db, std::int64_t id);
// The same rules as creation; NotFound when no live patient has the id.
Checked<tolvarek_types::Patient> update_patient(const db::Database& db,
                                                const tolvarek_types::UpdatePatientInput& input);
// Soft delete, and the patient's external mappings go with it.
Checked<void> delete_patient(const db::Database& db, std::int64_t id);

// The lists count this calendar year's sessions against the insurer quota.
Checked<std::vector<tolvarek_types::PatientListItem>> get_all_patients(const db::Database& db);
Checked<std::vector<tolvarek_types::RecentPatient>> get_recent_patients(const db::Database& db,
                                                                        std::optional<std::uint32_t> limit);
Checked<std::vector<tolvarek_types::PatientMutuelleItem>> get_patients_with_remaining_mutuelle(const db::Database& db);
// The live patients whose folded names contain the folded `trimmed` text (which must not be
// blank), as the patient list's rows in its order.
Checked<std::vector<tolvarek_types::PatientListItem>> search_patients(const db::Database& db, std::string_view trimmed);

// NotFound for an unknown or soft-deleted patient.
Checked<std::vector<tolvarek_types::PatientSessionTimelineItem>> get_patient_session_timeline(const db::Database& db,
                                                                                              std::int64_t patient_id);
Checked<bool> patient_has_portal_space(const db::Database& db, std::int64_t patient_id);

}  // namespace tolvarek_desktop::services::patients
