#pragma once

#include <cstdint>
#include <vector>

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "services/invoice_generation/entry.h"
#include "services/service_error.h"
#include "types/invoice.h"

namespace tolvarek_desktop {

// The template road's generation body, for the command and for the e-mail send job: the id
// check (before the vault), the vault, the settings and the cached profile, then the run with its
// log lines under the target "invoice".
services::Checked<tolvarek_types::GenerateInvoicesResult> run_generate_invoices(
    runtime::AppHandle& app, AppState& state, const std::vector<std::int64_t>& session_ids, bool final,
    const services::invoice_generation::TemplateRoadOptions& options = {});

}  // namespace tolvarek_desktop
