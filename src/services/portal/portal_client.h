#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"
#include "services/auth_http/entry.h"
#include "types/portal.h"

namespace tolvarek_desktop::services {
class AuthedHttpClient;
class ServiceError;
}  // namespace tolvarek_desktop::services

namespace tolvarek_desktop::services::portal {

// The error of every portal operation; `message()` is its display text.
inline constexpr RemoteErrorTexts kPortalErrorTexts{.network = "network error: ",
                                                    .http = "http error: ",
                                                    .unauthorized = "unauthorized",
                                                    .file_too_large = "invoice file too large (max 10 MB)"};
using PatientPortalError = RemoteError<kPortalErrorTexts>;

// Unauthorized -> "[op] unauthorized" (Unauthorized); anything else Internal "[op] <display text>".
ServiceError portal_err(std::string_view operation, const PatientPortalError& error);

inline constexpr std::size_t kMaxInvoiceBytes = 10 * 1024 * 1024;

// Name-based UUID v5 identifiers of local ids, the same on every installation.
std::string desktop_patient_uuid(std::int64_t patient_id);
std::string desktop_session_uuid(std::int64_t session_id);

// The stored local start "YYYY-MM-DDTHHhMM" as the UTC instant it names, with seconds
// ("2025-07-01T07:00:00Z" for 09h00 in Paris in summer); a repeated hour takes its first
// occurrence. A text that has an offset or ends in "Z" is sent as it is; other forms are sent
// with a "Z" added, as they were.
std::string to_iso8601(std::string_view stored_start);

// Number, type and street, the blank ones left out, joined by one space; absent when none remains.
std::optional<std::string> compose_address(const std::optional<std::string>& number,
                                           const std::optional<std::string>& type,
                                           const std::optional<std::string>& street);

using tolvarek_types::ActivatePatientPayload;
using tolvarek_types::PortalAppointment;

// The request bodies, as the portal reads them.
std::string activation_body(const ActivatePatientPayload& payload);
std::string appointments_body(const std::vector<PortalAppointment>& appointments);

struct PortalActivationResponse {
  std::string token_id;
  std::string patient_id;
};

// One invoice upload: the document and the patient's identity (the portal creates the patient's
// space from it when there is none yet).
struct UploadInvoiceRequest {
  std::shared_ptr<const std::string> pdf_bytes;
  std::string desktop_patient_id;
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string patient_since;
  std::string ref;
  std::uint64_t amount_cents = 0;
  std::string session_date;
  std::optional<std::string> phone;
  std::optional<std::string> birth_date;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> postal_code;
};

struct UploadInvoiceResponse {
  std::string ref;
  std::string invoice_id;
  std::string patient_id;
};

// The four operations, each one POST through the authenticated client.
domain::Result<PortalActivationResponse, PatientPortalError> activate_patient(AuthedHttpClient& http,
                                                                              const std::string& base,
                                                                              const ActivatePatientPayload& payload);
std::optional<PatientPortalError> push_appointments(AuthedHttpClient& http, const std::string& base,
                                                    const std::string& portal_patient_id,
                                                    const std::vector<PortalAppointment>& appointments);
// FileTooLarge above kMaxInvoiceBytes, before any token is asked for.
domain::Result<UploadInvoiceResponse, PatientPortalError> upload_invoice(AuthedHttpClient& http,
                                                                         const std::string& base,
                                                                         const UploadInvoiceRequest& request);
std::optional<PatientPortalError> regenerate_magic_link(AuthedHttpClient& http, const std::string& base,
                                                        const std::string& portal_patient_id);

}  // namespace tolvarek_desktop::services::portal
