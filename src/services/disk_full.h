#pragma once

// The one answer of a write that found no room, whatever the failure form of its command:
// "Espace disque insuffisant : {what}", naming what was not saved. The texts only: the
// ServiceError carrying them is built by disk_full_error (service_error.h).

#include <string>
#include <string_view>

namespace tolvarek_desktop::services {

std::string disk_full_text(std::string_view what);
// What an operation of that name fails to save: "update_session_note_internal" says the note,
// "create_patient" the patient file, ...; "modification non enregistrée" when no word fits.
std::string_view unsaved_by(std::string_view operation);

}  // namespace tolvarek_desktop::services
