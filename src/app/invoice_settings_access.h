#pragma once

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "services/invoice_settings/entry.h"

namespace tolvarek_desktop::app {

// A copy of the vault's master key, read under a lease released before any file work; nothing
// while the vault is locked or a lock or restore waits for its holders.
services::invoice_settings::OptionalKey current_master_key(AppState& state);

// The same from the pool of a holder's lease, which a waiting lock does not refuse.
services::invoice_settings::OptionalKey current_master_key(const db::Database& db);

// The invoice settings with the SMTP password in clear form (empty while locked), for the
// backend's own readers: generation, previews, saving, e-mail.
services::TextResult<tolvarek_types::InvoiceSettings> read_invoice_settings_with_password(runtime::AppHandle& app,
                                                                                          AppState& state);

// The same, for a holder of a lease, with its pool's key.
services::TextResult<tolvarek_types::InvoiceSettings> read_invoice_settings_with_password(runtime::AppHandle& app,
                                                                                          const db::Database& db);

}  // namespace tolvarek_desktop::app

// The commands, the benchmarks and the tests name these as `tolvarek_desktop::…`: kept visible there.
namespace tolvarek_desktop {
using app::current_master_key;
using app::read_invoice_settings_with_password;
}  // namespace tolvarek_desktop
