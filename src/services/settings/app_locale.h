#pragma once

#include <string_view>

#include "runtime/app_handle.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services {

// Changes the application's language. The request is trimmed and lower-cased; "fr…" is French,
// "en…" English, anything else "unsupported locale". The native menu is then rebuilt in it; a
// menu that cannot be rebuilt answers its own text, and the new language stays.
TextResult<void> set_app_locale(runtime::AppHandle& app, std::string_view requested);

}  // namespace tolvarek_desktop::services
