#pragma once

// The entry of support requests and the diagnostics bundle.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `open_support_email`, `open_support_page`, `create_diagnostics_bundle`.
#include "services/support/diagnostics_bundle.h"
#include "services/support/support.h"
