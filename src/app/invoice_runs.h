#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "services/invoice_generation/entry.h"
#include "services/service_error.h"
#include "types/invoice.h"

namespace tolvarek_desktop::app {

// What an invoice document prints besides its sessions: the invoice settings, and the profile (the
// account's, completed by the identity typed in the billing settings) unless `with_profile` is false.
struct InvoiceInputs {
  tolvarek_types::InvoiceSettings settings;
  std::optional<tolvarek_types::InvoiceProfile> profile;
};
services::Checked<InvoiceInputs> read_invoice_inputs(runtime::AppHandle& app, AppState& state, const db::Database& db,
                                                     bool with_profile = true);

// Runs `work` with the document context of the open vault `db` (read_invoice_inputs above), or
// answers why the inputs cannot be read.
template <typename Work>
auto with_invoice_documents(runtime::AppHandle& app, AppState& state, const db::Database& db, Work&& work,
                            bool with_profile = true)
    -> std::invoke_result_t<Work&, const services::invoice_generation::DocumentContext&> {
  auto inputs = read_invoice_inputs(app, state, db, with_profile);
  if (!inputs) return inputs.error();
  const services::invoice_generation::DocumentContext doc{app, db, inputs.value().settings, inputs.value().profile, {}};
  return work(doc);
}

// The template road's generation body, for the command and for the e-mail send job: the id
// check (before the vault), the vault, the settings and the cached profile, then the run with its
// log lines under the target "invoice".
services::Checked<tolvarek_types::GenerateInvoicesResult> run_generate_invoices(
    runtime::AppHandle& app, AppState& state, const std::vector<std::int64_t>& session_ids, bool final,
    const services::invoice_generation::TemplateRoadOptions& options = {});

// The same run for a holder that already has a lease (an e-mail job): on that lease, which a
// lock that waits for its holders does not refuse.
services::Checked<tolvarek_types::GenerateInvoicesResult> run_generate_invoices(
    runtime::AppHandle& app, AppState& state, const VaultLease& lease, const std::vector<std::int64_t>& session_ids,
    bool final);

}  // namespace tolvarek_desktop::app

// The commands name these as `tolvarek_desktop::…`: kept visible there.
namespace tolvarek_desktop {
using app::InvoiceInputs;
using app::run_generate_invoices;
using app::with_invoice_documents;
}  // namespace tolvarek_desktop
