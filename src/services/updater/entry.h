#pragma once

// The entry of the application's own updates.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `Updater`: check, download and install a signed release.
#include "services/updater/updater.h"
