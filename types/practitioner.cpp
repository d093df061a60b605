/*
 * Compiles the codecs of the practitioner records once and defines the reading and the indented
 * writing of the profile.
 */
#include "types/practitioner.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CabinetInfo);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PractitionerProfile);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PractitionerIdentity);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PractitionerIdentityView);

namespace tolvarek_types {

// Uses the parse that keeps duplicates, so a repeated key is still visible.
PractitionerProfile read_practitioner_profile(std::string_view text) {
  return read_json_text<PractitionerProfile>(text);
}

std::string to_indented_json_text(const PractitionerProfile& profile) { return json::indented_text(to_json(profile)); }

}  // namespace tolvarek_types
