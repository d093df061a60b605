#include "app/invoice_settings_access.h"

#include "database/master_key.h"

namespace tolvarek_desktop::app {

services::invoice_settings::OptionalKey current_master_key(AppState& state) {
  auto db = unlocked_pool(state);
  if (!db) return std::nullopt;
  const db::MasterKey key = db->master_key();
  return crypto::SecureBuffer(key.bytes());
}

services::TextResult<tolvarek_types::InvoiceSettings> read_invoice_settings_with_password(runtime::AppHandle& app,
                                                                                          AppState& state) {
  return services::invoice_settings::read_invoice_settings_decrypted(app, current_master_key(state));
}

}  // namespace tolvarek_desktop::app
