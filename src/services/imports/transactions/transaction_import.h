#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"
#include "services/imports/transactions/transaction_scan.h"
#include "services/service_error.h"
#include "types/transaction_import.h"

// Marking sessions paid from a bank export: each matched payment gets the tariff of its amount,
// created when none exists. One write transaction under the import lock, a savepoint per row.
namespace tolvarek_desktop::services::transaction_import {

using TransactionImportResult = tolvarek_types::TransactionImportOutput;

// Applies a fresh scan; the caller holds the transaction. An SQL failure ends the call. Without
// `create_tariffs`, a payment whose amount no tariff has is the error "Tariff creation declined"
// and its session is left as it was.
Checked<TransactionImportResult> execute_transaction_import(
    db::Connection& conn, const TransactionScanResult& scan,
    const std::vector<std::pair<std::uint64_t, std::int64_t>>& resolutions, bool create_tariffs = true);

// Read, scan and apply in one transaction: a failure leaves the vault as it was.
Checked<TransactionImportResult> import_transaction_csv(
    db::Connection& conn, std::string_view csv_content,
    const std::vector<tolvarek_types::TransactionResolutionInput>& resolutions, bool create_tariffs = true);

}  // namespace tolvarek_desktop::services::transaction_import

namespace tolvarek_desktop::services::transaction_import {

// Over the open vault on the blocking pool; failures as their display texts.
TextResult<TransactionScanResult> transaction_scan_csv(const db::Database& db, std::string_view csv_content);
TextResult<TransactionImportResult> transaction_import_csv(const db::Database& db,
                                                           tolvarek_types::TransactionImportInput input);

}  // namespace tolvarek_desktop::services::transaction_import
