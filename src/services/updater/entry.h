#pragma once

// The entry of the application's own updates.
// The rest of the folder is its own; other folders include only this header.
#include "services/updater/updater.h"
