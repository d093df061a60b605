#pragma once

// The entry of the billing identity of the practitioner.
// The rest of the folder is its own; other folders include only this header.
#include "services/practitioner_identity/practitioner_identity.h"
