/*
 * Connects the token provider to the local configuration and to the interface. Loading, storing
 * and clearing go through the configuration functions, and the notifier turns a rejected refresh
 * into an event.
 */
#include "services/account/config_token_store.h"

#include <nlohmann/json.hpp>

#include <variant>

#include "runtime/app_handle.h"
#include "services/account/account_log.h"
#include "services/account/account_service.h"
#include "services/account/local_config.h"

namespace tolvarek_desktop::services {

domain::Result<TokenSnapshot, AuthError> ConfigTokenStore::load() {
  auto read = read_local_config(app_);
  if (auto* error = std::get_if<AccountError>(&read)) return AuthError::network(error->message());
  const auto& config = std::get<LocalConfig>(read);
  // Absent tokens stay absent in the snapshot and are not an error.
  return TokenSnapshot{config.auth_token, config.refresh_token, config.device_id, config.access_expires_at};
}

std::optional<AuthError> ConfigTokenStore::store(const RefreshedTokens& tokens) {
  if (auto error = persist_oauth_session(app_, tokens.access_token, tokens.refresh_token, tokens.expires_at))
    return AuthError::network(*error);
  return std::nullopt;
}

std::optional<AuthError> ConfigTokenStore::clear() {
  // Two separate steps: the refresh token is removed only after the access token's removal
  // succeeded, so an error does not mean that nothing changed.
  if (auto error = clear_auth_token(app_)) return AuthError::network(*error);
  if (auto error = clear_refresh_token(app_)) return AuthError::network(*error);
  return std::nullopt;
}

void UiReauthNotifier::session_expired() {
  try {
    app_.emit(kReauthRequiredEvent, nlohmann::json{{"reason", "refresh_rejected"}});
  } catch (...) {
    // The interface learns of it at its next refused call anyway.
  }
  // Logged whether or not the event could be sent.
  log_account_event("token refresh rejected: session expired, reauth required");
}

}  // namespace tolvarek_desktop::services
