#pragma once

#include <cstdint>
#include <string_view>

#include "database/database.h"
#include "types/patient.h"

// Money and insurer figures computed from the sessions table.
namespace tolvarek_desktop::services {

// One aggregate over the patient's sessions (none counted while the patient is soft-deleted).
// `year_start` and `year_end` are the first and last day of the year ("2025-01-01",
// "2025-12-31"), inclusive. An id that names no patient throws SqlError: its quota cannot be
// read.
tolvarek_types::PatientBillingSummary query_patient_billing_summary(db::Connection& conn, std::int64_t patient_id,
                                                                    std::string_view year_start,
                                                                    std::string_view year_end);

}  // namespace tolvarek_desktop::services
