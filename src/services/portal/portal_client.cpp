/*
 * Calls the patient portal's admin endpoints through the authenticated HTTP client: activation,
 * appointment pushes, invoice uploads and sign-in links. Each operation builds its URL, hands
 * `send` a function that makes the request, then turns a failed send or an unaccepted status into
 * a PatientPortalError; activation and upload also read identifiers strictly from the JSON reply.
 * The helpers ahead of them prepare what goes into the requests: stable UUIDs from local ids, UTC
 * instants and a one-line address. No state is kept between calls, and `portal_err` converts an
 * error for the service layer.
 */
#include "services/portal/portal_client.h"

#include <ctime>
#include <set>

#include "crypto/uuid.h"
#include "domain/local_time.h"
#include "domain/text.h"
#include "services/auth_http/entry.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services::portal {

namespace {

// These two values must stay as they are: the UUIDs are computed from them, so a changed namespace
// would give known patients and sessions new identifiers. Having two keeps patient 12 and session
// 12 apart, since both are named by the text "12".
constexpr const char* kPatientNamespace = "a1b2c3d4-e5f6-7890-abcd-ef1234567890";
constexpr const char* kSessionNamespace = "b2c3d4e5-f678-90ab-cdef-1234567890a1";

std::string failure_text(const HttpResponse& response) {
  return "status " + std::to_string(response.status) + " \xE2\x80\x94 " + response.body;
}

std::string endpoint(const std::string& base, const std::string& path) { return trim_base_url(base) + path; }

// Texts of the reply by key; a repeated key, a missing one or a non-text value is unreadable.
std::optional<std::vector<std::string>> read_texts(const std::string& body, const std::vector<std::string>& keys) {
  // One set of keys per object still open, the innermost last. The same key in two different
  // objects is therefore no repeat: {"a":{"ref":"1"},"ref":"2"} passes, {"ref":"1","ref":"2"} does
  // not.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  nlohmann::json value;
  try {
    // Repeats have to be caught while parsing, because the finished object holds a single value
    // per key. Returning true from the callback keeps each parsed value in the result.
    value = nlohmann::json::parse(body, [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      if (event == nlohmann::json::parse_event_t::object_start) seen.emplace_back();
      if (event == nlohmann::json::parse_event_t::object_end) seen.pop_back();
      if (event == nlohmann::json::parse_event_t::key && !seen.back().insert(parsed.get<std::string>()).second)
        duplicate = true;
      return true;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (duplicate || !value.is_object()) return std::nullopt;
  std::vector<std::string> out;
  // The texts come out in the order of `keys`, and the callers pick them by position, so a
  // caller's key list and its indexes must change together.
  for (const auto& key : keys) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    out.push_back(it->get<std::string>());
  }
  return out;
}

}  // namespace

ServiceError portal_err(std::string_view operation, const PatientPortalError& error) {
  if (error.kind() == PatientPortalError::Kind::Unauthorized) return ServiceError::unauthorized_op(operation);
  return ServiceError::internal_op(operation, error.message());
}

std::string desktop_patient_uuid(std::int64_t patient_id) {
  return crypto::name_uuid_v5(kPatientNamespace, std::to_string(patient_id));
}

std::string desktop_session_uuid(std::int64_t session_id) {
  return crypto::name_uuid_v5(kSessionNamespace, std::to_string(session_id));
}

// With Paris as the local zone, "2025-01-15T09h00" becomes "2025-01-15T08:00:00Z". The conversion
// depends on the machine's time zone, so the same stored text can give another instant elsewhere.
std::string to_iso8601(std::string_view stored) {
  const std::string text(stored);
  if (text.find('+') != std::string::npos || (!text.empty() && text.back() == 'Z')) return text;
  // The stored start is local wall-clock time: the portal receives the instant it names.
  if (auto local = domain::parse_session_start(text)) {
    if (auto seconds = domain::earliest_local_instant(*local)) {
      const std::time_t t = static_cast<std::time_t>(*seconds);
      std::tm utc{};
      gmtime_r(&t, &utc);
      char buffer[32];
      std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
      return buffer;
    }
  }
  // Reached when the text does not parse as a session start or names no local instant: its spaces
  // become "T" and nothing is converted.
  std::string out = text;
  for (char& c : out)
    if (c == ' ') c = 'T';
  return out + "Z";
}

std::optional<std::string> compose_address(const std::optional<std::string>& number,
                                           const std::optional<std::string>& type,
                                           const std::optional<std::string>& street) {
  std::string out;
  for (const auto* part : {&number, &type, &street}) {
    // Trimming only decides whether a part is blank; a part that counts is appended as stored,
    // inner and outer spaces included. "12", blank and "Grande Rue" give "12 Grande Rue".
    if (!*part || domain::text::trim(**part).empty()) continue;
    if (!out.empty()) out += ' ';
    out += **part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// dump(), not the replies' compact text: a text that is not UTF-8 fails the request as it always has.
std::string activation_body(const ActivatePatientPayload& payload) { return tolvarek_types::to_json(payload).dump(); }

// As with the activation body, text that is not UTF-8 makes dump() throw. The callers build the
// body before `send`, so nothing has gone out by then.
std::string appointments_body(const std::vector<PortalAppointment>& appointments) {
  return tolvarek_types::to_json(tolvarek_types::PortalAppointmentsPush{appointments}).dump();
}

domain::Result<PortalActivationResponse, PatientPortalError> activate_patient(AuthedHttpClient& http,
                                                                              const std::string& base,
                                                                              const ActivatePatientPayload& payload) {
  const std::string url = endpoint(base, "/patient-portal/admin/patients");
  const std::string body = activation_body(payload);
  // `send` takes a builder because it may need a fresh request for another attempt. The body was
  // serialized once above and replaces the one post_json made from null, so attempts carry
  // identical bytes.
  auto sent = http.send([&] {
    HttpRequest r = HttpRequest::post_json(url, nullptr);
    r.body = body;
    return r;
  });
  if (!sent) return PatientPortalError::from_auth(sent.error());
  const HttpResponse& response = sent.value();
  // Only 200 and 201 are accepted, as the identifiers must be in the reply; another 2xx status
  // such as 204 is an error here.
  if (response.status != 200 && response.status != 201) return PatientPortalError::http(failure_text(response));
  auto texts = read_texts(response.body, {"tokenId", "patientId"});
  if (!texts) return PatientPortalError::http("error decoding response body");
  return PortalActivationResponse{(*texts)[0], (*texts)[1]};
}

// An empty result means success. Any 2xx status will do, since the reply's body is not used. The
// portal's patient id is encoded so that it stays one segment of the path, whatever characters it
// holds.
std::optional<PatientPortalError> push_appointments(AuthedHttpClient& http, const std::string& base,
                                                    const std::string& portal_patient_id,
                                                    const std::vector<PortalAppointment>& appointments) {
  const std::string url =
      endpoint(base, "/patient-portal/admin/patients/" + encode_path_segment(portal_patient_id) + "/appointments");
  const std::string body = appointments_body(appointments);
  auto sent = http.send([&] {
    HttpRequest r = HttpRequest::post_json(url, nullptr);
    r.body = body;
    return r;
  });
  if (!sent) return PatientPortalError::from_auth(sent.error());
  if (sent.value().status < 200 || sent.value().status > 299)
    return PatientPortalError::http(failure_text(sent.value()));
  return std::nullopt;
}

domain::Result<UploadInvoiceResponse, PatientPortalError> upload_invoice(AuthedHttpClient& http,
                                                                         const std::string& base,
                                                                         const UploadInvoiceRequest& request) {
  static const std::string no_document;
  // A null document counts as empty for the size check. Exactly 10,485,760 bytes still pass; one
  // more byte is refused before `send` is called.
  const std::string& pdf = request.pdf_bytes ? *request.pdf_bytes : no_document;
  if (pdf.size() > kMaxInvoiceBytes) return PatientPortalError::file_too_large();
  const std::string url = endpoint(base, "/patient-portal/admin/invoices");
  // Every attempt builds the whole form again; the document itself is streamed from its one copy.
  auto sent = http.send([&] {
    std::vector<MultipartPart> parts;
    parts.push_back({"file", {}, "invoice.pdf", "application/pdf", request.pdf_bytes});
    const auto text = [&parts](const char* name, const std::string& value) {
      parts.push_back({name, value, {}, {}, {}});
    };
    text("desktopPatientId", request.desktop_patient_id);
    text("firstName", request.first_name);
    text("lastName", request.last_name);
    text("email", request.email);
    text("patientSince", request.patient_since);
    text("ref", request.ref);
    text("amountCents", std::to_string(request.amount_cents));
    text("sessionDate", request.session_date);
    // Absent optional values get no form part at all, so the portal can tell them from values that
    // are present but empty.
    if (request.phone) text("phone", *request.phone);
    if (request.birth_date) text("birthDate", *request.birth_date);
    if (request.address) text("address", *request.address);
    if (request.city) text("city", *request.city);
    if (request.postal_code) text("postalCode", *request.postal_code);
    return HttpRequest::post_multipart(url, std::move(parts));
  });
  if (!sent) return PatientPortalError::from_auth(sent.error());
  const HttpResponse& response = sent.value();
  if (response.status != 200 && response.status != 201) return PatientPortalError::http(failure_text(response));
  auto texts = read_texts(response.body, {"ref", "invoiceId", "patientId"});
  if (!texts) return PatientPortalError::http("error decoding response body");
  return UploadInvoiceResponse{(*texts)[0], (*texts)[1], (*texts)[2]};
}

// A POST with no body: the patient is named by the path alone. As in `push_appointments`, any 2xx
// status is success and the reply is not read.
std::optional<PatientPortalError> regenerate_magic_link(AuthedHttpClient& http, const std::string& base,
                                                        const std::string& portal_patient_id) {
  const std::string url =
      endpoint(base, "/patient-portal/admin/patients/" + encode_path_segment(portal_patient_id) + "/magic-link");
  auto sent = http.send([&] {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    return r;
  });
  if (!sent) return PatientPortalError::from_auth(sent.error());
  if (sent.value().status < 200 || sent.value().status > 299)
    return PatientPortalError::http(failure_text(sent.value()));
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::portal
