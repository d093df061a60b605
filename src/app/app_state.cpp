#include "app/app_state.h"

#include "app/vault_session.h"

namespace tolvarek_desktop::app {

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

namespace {

// The pool of the published session, read without the lease gate: for the state's own vault
// reader and the lease itself.
std::optional<db::Database> session_pool(const AppState& state) {
  if (auto open = state.session.get().value_or(nullptr)) return open->pool;
  return std::nullopt;
}

}  // namespace

services::vault::Vault AppState::vault() {
  return {[this] { return session_pool(*this); }, db_path};
}

bool AppState::unlocked() const { return session.has_value(); }

void AppState::lock() {
  // Taken out whole, so that two locks never close the same session twice.
  app::close_session(*this, session.take().value_or(nullptr));
}

std::optional<VaultLease> try_lease_vault(AppState& state) {
  auto lease = state.vault_leases.try_acquire();
  if (!lease) return std::nullopt;
  // Taken after the lease: a close that starts now waits for this holder.
  auto pool = session_pool(state);
  if (!pool) return std::nullopt;
  return VaultLease{std::move(*pool), std::move(*lease)};
}

services::Checked<VaultLease> lease_unlocked_vault(AppState& state) {
  if (auto leased = try_lease_vault(state)) return std::move(*leased);
  return services::ServiceError::unauthorized_op("require_unlocked_database");
}

std::optional<db::Database> unlocked_pool(const AppState& state) { return session_pool(state); }

services::Checked<db::Database> require_unlocked_database(const AppState& state) {
  if (auto pool = unlocked_pool(state)) return std::move(*pool);
  return services::ServiceError::unauthorized_op("require_unlocked_database");
}

}  // namespace tolvarek_desktop::app
