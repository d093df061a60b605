#pragma once

// The entry of application settings and the interface language.
// The rest of the folder is its own; other folders include only this header.
#include "services/settings/app_locale.h"
#include "services/settings/app_settings.h"
