#pragma once

// The entry of support requests and the diagnostics bundle.
// The rest of the folder is its own; other folders include only this header.
#include "services/support/diagnostics_bundle.h"
#include "services/support/support.h"
