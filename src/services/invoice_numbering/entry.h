#pragma once

// The entry of invoice number formats and counters.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `get_invoice_numbering`, `set_invoice_numbering`, `check_numbering_settings`,
// `detect_invoice_number_duplicates`, and for the invoice runs `peek_invoice_number` and `allocate_invoice_number`.
//
// - `src/services/invoice_numbering/`: number formats (pure) and the per-period counters in `app_settings` (peek,
//   allocate, set with the reissue guard, duplicates).
#include "services/invoice_numbering/invoice_sequences.h"
