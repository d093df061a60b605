/*
 * Reads the vault's master key and passes it to the settings reader, which decrypts with it. Each
 * function has two forms: one leases the vault from the state for the key alone, the other uses a
 * database its caller already holds.
 */
#include "app/invoice_settings_access.h"

#include "database/master_key.h"

namespace tolvarek_desktop::app {

services::invoice_settings::OptionalKey current_master_key(const db::Database& db) {
  const db::MasterKey key = db.master_key();
  return crypto::SecureBuffer(key.bytes());
}

services::invoice_settings::OptionalKey current_master_key(AppState& state) {
  auto leased = try_lease_vault(state);
  if (!leased) return std::nullopt;
  // The returned key is built before `leased` is destroyed, so the pool is still held while it is
  // read.
  return current_master_key(leased->db);
}

services::TextResult<tolvarek_types::InvoiceSettings> read_invoice_settings_with_password(runtime::AppHandle& app,
                                                                                          AppState& state) {
  return services::invoice_settings::read_invoice_settings_decrypted(app, current_master_key(state));
}

services::TextResult<tolvarek_types::InvoiceSettings> read_invoice_settings_with_password(runtime::AppHandle& app,
                                                                                          const db::Database& db) {
  return services::invoice_settings::read_invoice_settings_decrypted(app, current_master_key(db));
}

}  // namespace tolvarek_desktop::app
