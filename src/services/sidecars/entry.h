#pragma once

// The entry of the companion programs beside the executable.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `SidecarManager`: start, stop, status and the requests of a companion program.
#include "services/sidecars/sidecar_manager.h"
