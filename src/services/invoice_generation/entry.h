#pragma once

// The entry of issued invoices: files, values, the template, PDF conversion, opening.
// The rest of the folder is its own; other folders include only this header.
#include "services/invoice_generation/invoice_assets.h"
#include "services/invoice_generation/invoice_documents.h"
#include "services/invoice_generation/invoice_fallback_fonts.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/invoice_generation/invoice_opening.h"
#include "services/invoice_generation/invoice_template.h"
