#pragma once

// The entry of invoice number formats and counters.
// The rest of the folder is its own; other folders include only this header.
//
// - `src/services/invoice_numbering/`: number formats (pure) and the per-period counters in `app_settings` (peek,
//   allocate, set with the reissue guard, duplicates).
#include "services/invoice_numbering/invoice_sequences.h"
