#pragma once

#include <string>
#include <variant>

#include "services/diagnostics_bundle.h"

namespace tolvarek_desktop {
struct AppState;
}

namespace tolvarek_desktop::commands {

// The bundle routine shared by the two diagnostics commands and the support e-mail.
std::variant<services::DiagnosticsBundleResult, std::string> create_diagnostics_bundle(AppState& state);

}  // namespace tolvarek_desktop::commands
