#pragma once

#include "app/app_state.h"

namespace tolvarek_desktop::app {

// Records the practitioner's answer. The crash reporter's before-send filter reads the same flag,
// so reports stop or flow from here on.
void set_telemetry_consent(AppState& state, bool granted);

}  // namespace tolvarek_desktop::app
