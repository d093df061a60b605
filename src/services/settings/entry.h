#pragma once

// The entry of application settings and the interface language.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `get_app_setting`, `set_app_setting` (checked by `validate_app_setting`), `get_onboarding_completed`,
// `set_onboarding_completed`, `set_app_locale`.
#include "services/settings/app_locale.h"
#include "services/settings/app_settings.h"
