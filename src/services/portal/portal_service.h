#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "database/database.h"
#include "services/service_error.h"
#include "types/portal.h"

namespace tolvarek_desktop::services {
class AuthedHttpClient;
}

namespace tolvarek_desktop::services::portal {

using PortalActivationResult = tolvarek_types::PortalActivation;

// Reads the live patient, needs its e-mail, creates (or refreshes) its portal space and stores
// the two identifiers of the reply. `db_after` gives the open vault again once the portal has
// answered (the vault may have been locked meanwhile).
Checked<PortalActivationResult> activate_patient_portal(const db::Database& db, AuthedHttpClient& http,
                                                        const std::string& base, std::int64_t patient_id,
                                                        const std::function<Checked<db::Database>()>& db_after);

// Sends every session of the patient. The portal patient id must be the one stored on this
// (live) patient: no appointments reach another patient's space.
Checked<void> push_portal_appointments(const db::Database& db, AuthedHttpClient& http, const std::string& base,
                                       const std::string& portal_patient_id, std::int64_t patient_id);

Checked<void> regenerate_portal_magic_link(AuthedHttpClient& http, const std::string& base,
                                           const std::string& portal_patient_id);

}  // namespace tolvarek_desktop::services::portal
