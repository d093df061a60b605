#pragma once

// The entry of the concepts found in session notes.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `upsert_concept`, `upsert_concept_and_mentions`, `create_concept_mention`, `delete_concept_mention`,
// `get_concept_mentions`, `list_patient_concepts`, and the checks of their arguments (`check_concept`,
// `validate_source`).
#include "services/concepts/concept_rules.h"
#include "services/concepts/concept_service.h"
