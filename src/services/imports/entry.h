#pragma once

// The entry of the CSV imports: Doctolib appointments and bank transactions.
// The rest of the folder is its own; other folders include only this header.
#include "services/imports/doctolib/doctolib_import.h"
#include "services/imports/doctolib/doctolib_scan.h"
#include "services/imports/transactions/transaction_import.h"
