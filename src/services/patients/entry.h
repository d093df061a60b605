#pragma once

// The entry of patients: records, queries, field rules, external ids, merges.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `create_patient`, `get_patient`, `update_patient`, `delete_patient`, `get_all_patients`,
// `get_recent_patients`, `get_patients_with_remaining_mutuelle`, `get_patient_session_timeline`, `search_patients`,
// `patient_has_portal_space`; for the other record keepers, the field rules, the external ids of imports, the merge
// audit and the patient reads of `patient_query`.
#include "services/patients/external_mapping.h"
#include "services/patients/patient_field_rules.h"
#include "services/patients/patient_merge_audit.h"
#include "services/patients/patient_query.h"
#include "services/patients/patient_service.h"
