#pragma once

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "services/service_error.h"
#include "types/account.h"

namespace tolvarek_desktop::app {

// Whether this build names an online service, and whether an access token is stored in the
// local configuration; the configuration's read failure text otherwise.
services::TextResult<tolvarek_types::AccountSession> account_session(const AppState& state, runtime::AppHandle& app);

}  // namespace tolvarek_desktop::app
