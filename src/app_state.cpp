/*
 * Sets up the state the commands share and takes it back to locked. lock() empties the slots one
 * after another and reaches the database last, and require_unlocked_database reads that same slot
 * to decide whether a command may go on.
 */
#include "app_state.h"

#include "commands/error.h"

namespace tolvarek_desktop {

AppState::AppState(std::string db_path_, std::string diagnostics_dir_, std::string log_dir_,
                   services::AccountService account, std::shared_ptr<std::atomic<bool>> consent,
                   std::shared_ptr<services::CryptoTransportService> crypto,
                   std::shared_ptr<services::AuthedHttpClient> http)
    : db_path(std::move(db_path_)),
      diagnostics_dir(std::move(diagnostics_dir_)),
      log_dir(std::move(log_dir_)),
      account_service(std::move(account)),
      telemetry_consent(std::move(consent)),
      crypto_transport(std::move(crypto)),
      auth_http(std::move(http)) {}

void AppState::lock() {
  // Each step takes one slot at a time; workers are told to stop but never waited for.
  if (auto w = search_worker.take(); w && *w) (*w)->shutdown();
  if (auto w = embedding_worker.take(); w && *w) (*w)->shutdown();
  search_index.take();
  embedding_provider.take();
  if (auto w = backup_worker.take(); w && *w) (*w)->shutdown();
  if (auto w = calendar_worker.take(); w && *w) (*w)->shutdown();
  vector_index.clear();
  // The transport object stays in place and only its keys go, so the pointer has to be set by the
  // time lock() runs.
  crypto_transport->zeroize_keys();
  db.take();
}

// An empty slot becomes an unauthorized error. A lock() that comes afterwards does not take back
// the value already returned.
std::variant<db::Database, commands::CommandError> require_unlocked_database(AppState& state) {
  if (auto handle = state.db.get()) return *handle;
  return commands::CommandError::unauthorized_op("require_unlocked_database");
}

}  // namespace tolvarek_desktop
