#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"
#include "services/imports/common/csv_table.h"
#include "services/service_error.h"
#include "types/transaction_import.h"

// Reading a bank export and matching each payment to a session of the named patient on the same
// day. The scan writes nothing; the import scans again before it marks sessions paid.
namespace tolvarek_desktop::services::transaction_import {

using imports::find_header_index;
using TransactionScanResult = tolvarek_types::TransactionScanOutput;

struct TransactionCsvRow {
  std::uint64_t row_num = 0;
  std::string date_text;
  std::string type_text;
  std::string patient_name;
  std::string amount_text;
  std::string date;     // "%Y-%m-%d", empty when unreadable
  double amount = 0.0;  // rounded to cents; -1.0 when unreadable or negative
};

Checked<std::vector<TransactionCsvRow>> parse_transaction_csv(std::string_view csv_content);
// Spaces (U+0020, U+00A0, U+202F) and "€" dropped, ',' read as '.', rounded to cents; -1.0 when not a number or
// below zero.
double parse_amount_cell(std::string_view cell);

// The first active, non-cancellation tariff within half a cent (default first, then oldest).
Checked<std::optional<std::pair<std::int64_t, std::string>>> find_tariff_by_amount(db::Connection& conn, double amount);

Checked<TransactionScanResult> scan_transaction_rows(db::Connection& conn, const std::vector<TransactionCsvRow>& rows);

// parse_transaction_csv then scan_transaction_rows.
Checked<TransactionScanResult> scan_transaction_csv(db::Connection& conn, std::string_view csv_content);

}  // namespace tolvarek_desktop::services::transaction_import
