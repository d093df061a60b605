#pragma once

#include <cstdint>
#include <string_view>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/invoice_generation/invoice_values.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services::invoice_generation {

// One session's invoice line on an open connection: the session (NotFound "session not found: {}"),
// its patient (NotFound "Resource not found"), the tariff's invoice label (ValidationError "session
// {} has no applied tariff label" when blank), the amount, the currency and the number to print
// (the stored one, else the next one peeked).
Checked<InvoiceLineContext> load_invoice_line(db::Connection& conn, std::int64_t session_id, std::string_view prefix,
                                              const domain::Clock& clock);

}  // namespace tolvarek_desktop::services::invoice_generation
