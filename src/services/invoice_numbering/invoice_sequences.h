#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/invoice_numbering/number_format.h"
#include "services/service_error.h"
#include "types/invoice.h"
#include "types/invoice_numbering.h"

// The numbering state in `app_settings` (format, template, padding, one counter per period) and
// the numbers it hands out. Periods follow the UTC calendar date.
namespace tolvarek_desktop::services::invoice_numbering {

struct NumberingScheme {
  InvoiceNumberFormat format = InvoiceNumberFormat::YearSeq;
  std::optional<std::string> custom_template;
  std::size_t padding = 4;
};

struct UtcMonth {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
};
UtcMonth utc_month(const domain::Clock& clock);

// Operations on one open connection (or inside the caller's transaction).
std::optional<std::string> read_setting(db::Connection& conn, std::string_view key);
Checked<NumberingScheme> load_format_template_padding(db::Connection& conn);
std::vector<std::string> load_issued_invoice_numbers(db::Connection& conn);
// The number the next issue of that period gets; nothing is written.
Checked<std::string> peek_invoice_number(db::Connection& conn, std::string_view prefix, std::int32_t year,
                                         std::uint32_t month);
// Consumes it: the period's counter advances; refuses sequences of 10,000,000 and above.
Checked<std::string> allocate_invoice_number(db::Connection& conn, std::string_view prefix, std::int32_t year,
                                             std::uint32_t month);

// The argument checks of set_invoice_numbering, which need no vault: format, padding, next
// number, custom template.
Checked<NumberingScheme> check_numbering_settings(const tolvarek_types::InvoiceNumberingSettings& settings);

// The use cases of the numbering commands over the open vault.
Checked<tolvarek_types::InvoiceNumberingSettings> get_invoice_numbering(
    const db::Database& db, const domain::Clock& clock = domain::system_clock());
// In one immediate transaction: the reissue guard, the three scheme rows and the counter.
Checked<tolvarek_types::InvoiceNumberingSettings> set_invoice_numbering(
    const db::Database& db, const tolvarek_types::InvoiceNumberingSettings& settings, std::string_view prefix,
    const domain::Clock& clock = domain::system_clock());
Checked<std::vector<tolvarek_types::DuplicateInvoiceNumber>> detect_invoice_number_duplicates(const db::Database& db);

// Counting of trimmed, non-empty numbers; those seen twice or more, in byte order.
std::vector<tolvarek_types::DuplicateInvoiceNumber> find_duplicate_invoice_numbers(
    const std::vector<std::string>& numbers);

}  // namespace tolvarek_desktop::services::invoice_numbering
