#pragma once

#include <string>

#include "app/app_state.h"
#include "services/service_error.h"
#include "types/search.h"

namespace tolvarek_desktop::app {

// The global search over what the state holds at call time: the open full-text index (else the
// LIKE scan), and, when the model is loaded and a graph is built, the semantic hits merged in.
// A text shorter than 2 characters once trimmed gets two empty lists without any vault check.
// A failure of the semantic step is logged and the lexical result answered unchanged.
services::Checked<tolvarek_types::SearchGlobalResult> search_global(AppState& state, const std::string& query);

}  // namespace tolvarek_desktop::app
