#pragma once

// The entry of patients: records, queries, field rules, external ids, merges.
// The rest of the folder is its own; other folders include only this header.
#include "services/patients/external_mapping.h"
#include "services/patients/patient_field_rules.h"
#include "services/patients/patient_merge_audit.h"
#include "services/patients/patient_query.h"
#include "services/patients/patient_service.h"
