#pragma once

// The entry of the companion programs beside the executable.
// The rest of the folder is its own; other folders include only this header.
#include "services/sidecars/sidecar_manager.h"
