#pragma once

#include "app/app_state.h"
#include "services/support/entry.h"

namespace tolvarek_desktop::app {

// What a diagnostics bundle reads of the application: its folders, whether a vault path is set,
// whether the vault is locked and consent is given (read when the bundle is made), the version.
// The state must outlive the bundle's making.
services::DiagnosticsSources diagnostics_sources(AppState& state);

}  // namespace tolvarek_desktop::app
