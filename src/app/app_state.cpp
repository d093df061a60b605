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

services::vault::Vault AppState::vault() {
  // The operation's copies of the reader share one lease, released when the last goes.
  auto held = std::make_shared<std::optional<VaultLease>>();
  return {[this, held]() -> std::optional<db::Database> {
            if (!*held) *held = try_lease_vault(*this);
            if (!*held) return std::nullopt;
            return (*held)->db;
          },
          db_path};
}

bool AppState::unlocked() const { return session.has_value(); }

void AppState::lock() {
  // Taken out whole, so that two locks never close the same session twice.
  app::close_session(*this, session.take().value_or(nullptr));
}

std::optional<VaultLease> try_lease_vault(AppState& state) {
  auto open = state.session.get().value_or(nullptr);
  if (!open) return std::nullopt;
  // A close that starts after this waits for the lease; one already waiting refuses it.
  auto lease = open->leases_->try_acquire();
  if (!lease || !open->pool_) return std::nullopt;
  return VaultLease{*open->pool_, std::move(*lease), open};
}

services::Checked<VaultLease> lease_unlocked_vault(AppState& state) {
  if (auto leased = try_lease_vault(state)) return std::move(*leased);
  return services::ServiceError::unauthorized_op("require_unlocked_database");
}

std::function<services::Checked<db::Database>()> leased_vault_source(AppState& state) {
  auto held = std::make_shared<std::optional<VaultLease>>();
  return [&state, held]() -> services::Checked<db::Database> {
    if (!*held) {
      auto leased = lease_unlocked_vault(state);
      if (!leased) return leased.error();
      held->emplace(std::move(leased.value()));
    }
    return (*held)->db;
  };
}

}  // namespace tolvarek_desktop::app
