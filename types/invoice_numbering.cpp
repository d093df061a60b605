/*
 * Provides the InvoiceNumberingSettings record instantiation that its header declares as extern.
 */
#include "types/invoice_numbering.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::InvoiceNumberingSettings);
