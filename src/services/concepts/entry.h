#pragma once

// The entry of the concepts found in session notes.
// The rest of the folder is its own; other folders include only this header.
#include "services/concepts/concept_rules.h"
#include "services/concepts/concept_service.h"
