#pragma once

// The entry of invoice number formats and counters.
// The rest of the folder is its own; other folders include only this header.
#include "services/invoice_numbering/invoice_sequences.h"
