#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/result.h"
#include "services/service_error.h"
#include "types/patient.h"

// Append-only trail of the patients that an import attached to an existing local patient. It
// keeps identifiers and flags only, never contact details, and outlives the patient row.
namespace tolvarek_desktop::services {

// Merge kind exactly "auto" or "manual"; the external id trimmed and not empty. The source is
// always recorded as "doctolib".
Checked<void> insert_patient_merge_event(db::Connection& conn, std::int64_t existing_patient_id,
                                         std::string_view external_patient_id, std::string_view merge_kind,
                                         const std::optional<std::string>& data_source, bool had_data_conflict,
                                         const std::optional<std::string>& request_id, std::string_view merged_at);

// Newest first (merge time, then id).
Checked<std::vector<tolvarek_types::PatientMergeEvent>> list_patient_merge_events(db::Connection& conn,
                                                                                  std::int64_t patient_id);

}  // namespace tolvarek_desktop::services
