#pragma once

#include <optional>

#include "runtime/app_handle.h"
#include "services/service_error.h"
#include "types/practitioner.h"

namespace tolvarek_desktop::services::account {

// The cached profile "practitioner.json" in the configuration folder: nothing when there is no
// such file; the read or parse error's text when it cannot be used.
TextResult<std::optional<tolvarek_types::PractitionerProfile>> read_practitioner_profile(const runtime::AppHandle& app);

}  // namespace tolvarek_desktop::services::account
