/*
 * Combines the account service's online flag with a read of the local configuration into one
 * answer for the caller.
 */
#include "app/account_session.h"

#include <variant>

#include "services/account/entry.h"

namespace tolvarek_desktop::app {

services::TextResult<tolvarek_types::AccountSession> account_session(const AppState& state, runtime::AppHandle& app) {
  const bool online = state.account_service.online();
  auto config = services::read_local_config(app);
  if (auto* error = std::get_if<services::AccountError>(&config)) return error->message();
  // std::get throws on the other alternative, so the error return above must come first.
  const bool signed_in = std::get<services::LocalConfig>(config).auth_token.has_value();
  return tolvarek_types::AccountSession{online, signed_in};
}

}  // namespace tolvarek_desktop::app
