#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "services/service_error.h"
#include "types/portal.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}
namespace tolvarek_desktop::services {
class AuthedHttpClient;
}

namespace tolvarek_desktop::services::portal {

// What a deposit needs besides its invoice: the home folder (stored paths are relative to it),
// the authenticated client, the portal base and the open vault, asked for again after the upload
// since the vault may have been locked meanwhile.
struct DepositContext {
  const runtime::AppHandle& app;
  AuthedHttpClient& http;
  std::string base;
  std::function<Checked<db::Database>()> open_vault;
};

struct DepositRequest {
  std::int64_t patient_id = 0;
  std::string pdf_path;
  std::string invoice_ref;
  std::uint64_t amount_minor = 0;
  std::string currency;
  std::string session_date;
};

// Uploads one invoice of the patient and marks that patient's sessions of the number paid and
// deposited. What is sent comes from the vault: the patient's session whose number is
// `invoice_ref` and whose stored file is `pdf_path` gives document, amount and date.
Checked<void> deposit_one_invoice(const DepositContext& ctx, const DepositRequest& request);

// Sets the patient's portal id only when none is stored.
Checked<void> persist_portal_patient_id_if_absent(db::Connection& conn, std::int64_t patient_id,
                                                  const std::string& portal_patient_id);

struct BulkDepositRow {
  std::int64_t patient_id = 0;
  std::optional<std::string> invoice_number;
  std::optional<std::string> invoice_file_path;
  std::int64_t amount_minor = 0;
  std::string currency;
  std::string session_date;
};

struct BulkDepositItem {
  std::string pdf_path;
  std::string invoice_ref;
  std::string currency;
  std::string session_date;
  std::int64_t patient_id = 0;
  std::int64_t amount_minor = 0;
};

struct BulkDepositPlan {
  std::vector<BulkDepositItem> items;
  std::uint32_t skipped = 0;
};

// Rows without number or file are skipped; a number already planned is dropped (its first
// deposit marks all its sessions).
BulkDepositPlan plan_bulk_deposit(const std::vector<BulkDepositRow>& rows);

using BulkDepositResult = tolvarek_types::PortalBulkDepositResult;

// One deposit after the other; an item's failure is counted and logged, never ends the run.
Checked<BulkDepositResult> upload_portal_invoices_bulk(const DepositContext& ctx,
                                                       const std::vector<std::int64_t>& session_ids);

struct PortalDepositRow {
  std::int64_t patient_id = 0;
  std::string patient_name;
  std::optional<std::string> invoice_number;
  bool has_space = false;
};

using tolvarek_types::PortalDepositPatient;
using tolvarek_types::PortalDepositPlan;

PortalDepositPlan build_portal_deposit_plan(const std::vector<PortalDepositRow>& rows);

// The vault is asked for only when there are ids.
Checked<PortalDepositPlan> preview_portal_deposit(const std::function<Checked<db::Database>()>& open_vault,
                                                  const std::vector<std::int64_t>& session_ids);

std::vector<std::int64_t> select_undeposited_session_ids(db::Connection& conn, std::int64_t patient_id);
Checked<std::vector<std::int64_t>> list_undeposited_portal_sessions(const db::Database& db, std::int64_t patient_id);

}  // namespace tolvarek_desktop::services::portal
