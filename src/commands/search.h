#pragma once

#include <string_view>
#include <vector>

#include "commands/utils.h"
#include "types/patient.h"

namespace tolvarek_desktop {
struct AppState;
}

// The search commands of the interface.
namespace tolvarek_desktop::commands {

// The live patients whose folded names contain the folded `trimmed` text (which must not be
// blank), as the patient list's rows in its order. Checks the vault first.
Checked<std::vector<tolvarek_types::PatientListItem>> search_patients_internal(AppState& state,
                                                                                std::string_view trimmed);

}  // namespace tolvarek_desktop::commands
