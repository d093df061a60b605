/*
 * Links the vault with the patient portal: it creates a patient's portal space, sends that space
 * the patient's sessions and asks for a new magic link. Activation and push first read what they
 * need inside one with_connection call and make the HTTP request after that call has returned.
 * Activation has to come before a push, since it stores the portal patient id that the push
 * compares with its argument. Errors from the vault are returned as they come, while those of the
 * portal client go through portal_err with the operation's name.
 */
#include "services/portal/portal_service.h"

#include <optional>
#include <vector>

#include "database/row_reads.h"
#include "domain/rfc3339.h"
#include "domain/text.h"
#include "logging/log.h"
#include "services/pooled_query.h"
#include "services/portal/portal_client.h"
#include "services/portal/portal_patient.h"

namespace tolvarek_desktop::services::portal {

namespace {

constexpr const char* kTarget = "patient_portal";

using db::optional_text;
using db::required_text;

struct SessionRow {
  std::int64_t id = 0;
  std::string date_start;
  std::int64_t duration_min = 0;
  std::optional<std::string> modality, status, invoice_number;
};

// Comparing an empty optional with a literal is false, so a NULL status becomes "upcoming", as
// does any value not listed here. The session's date plays no part.
std::string status_for_portal(const std::optional<std::string>& status) {
  if (status == "completed" || status == "no_show") return "past";
  if (status == "cancelled") return "cancelled";
  return "upcoming";
}

}  // namespace

Checked<PortalActivationResult> activate_patient_portal(const db::Database& db, AuthedHttpClient& http,
                                                        const std::string& base, std::int64_t patient_id,
                                                        const std::function<Checked<db::Database>()>& db_after) {
  auto row = with_connection<PatientRow>(
      "activate_patient_portal", db,
      [patient_id](db::Connection& conn) -> Checked<PatientRow> { return read_patient_row(conn, patient_id); });
  if (!row) return row.error();
  const PatientRow& p = row.value();
  const auto email = usable_email(p);
  // Refused before any request, so a patient without a usable e-mail changes neither the portal
  // nor the vault.
  if (!email) return ServiceError::validation_field("email", "patient has no email address");
  ActivatePatientPayload payload;
  payload.desktop_patient_id = desktop_patient_uuid(patient_id);
  payload.first_name = p.first_name;
  payload.last_name = p.last_name;
  payload.email = *email;
  payload.phone = p.phone;
  payload.birth_date = p.birth_date;
  payload.address = compose_address(p.address_number, p.address_type, p.address_street);
  payload.city = p.address_city;
  payload.postal_code = p.address_postal_code;
  payload.patient_since = patient_since(p);
  auto reply = activate_patient(http, base, payload);
  if (!reply) return portal_err("activate_patient_portal", reply.error());
  TLOG_INFO(kTarget, "patient portal activated", {"patient_id", patient_id},
            {"portal_patient_id", reply.value().patient_id});
  // The portal has already answered at this point. If the vault can't be opened, the caller gets
  // that error although the space exists, and neither id is stored.
  auto open = db_after();
  if (!open) return open.error();
  const PortalActivationResponse ids = reply.value();
  auto stored = with_connection<void>(
      "activate_patient_portal", open.value(), [&ids, patient_id](db::Connection& conn) -> Checked<void> {
        // One statement writes both ids, so this step can't leave a new patient id beside an old
        // token id.
        auto st = conn.prepare(
            "UPDATE patient SET portal_patient_id = ?1, portal_token_id = ?2, updated_at = ?3 WHERE id = ?4");
        st.bind(1, std::string_view(ids.patient_id));
        st.bind(2, std::string_view(ids.token_id));
        // Kept in a named variable because the bind receives only a view: the text must still
        // exist when the statement runs.
        const std::string now = domain::format_rfc3339_utc(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
        st.bind(3, std::string_view(now));
        st.bind(4, patient_id);
        st.step();
        return {};
      });
  if (!stored) return stored.error();
  return PortalActivationResult{ids.patient_id, ids.token_id};
}

Checked<void> push_portal_appointments(const db::Database& db, AuthedHttpClient& http, const std::string& base,
                                       const std::string& portal_patient_id, std::int64_t patient_id) {
  auto rows = with_connection<std::vector<SessionRow>>(
      "push_portal_appointments", db,
      [patient_id, &portal_patient_id](db::Connection& conn) -> Checked<std::vector<SessionRow>> {
        // Ownership is settled before any session is read. An unknown or soft-deleted patient
        // raises the no-row error; a patient with no stored portal id, or another one, gives a
        // validation error, and in both cases nothing is sent.
        auto owner = conn.prepare("SELECT portal_patient_id FROM patient WHERE id = ?1 AND deleted_at IS NULL");
        owner.bind(1, patient_id);
        if (!owner.step()) throw db::SqlError::no_rows();
        if (owner.column_is_null(0) || owner.column_text(0) != portal_patient_id)
          return ServiceError::validation_field("portal_patient_id", "does not belong to this patient");
        auto st = conn.prepare(
            "SELECT id, date_start, duration_min, modality, status, invoice_number FROM session "
            "WHERE patient_id = ?1 ORDER BY date_start ASC");
        st.bind(1, patient_id);
        // Positions are looked up by name once before the loop, so the reads below don't depend on
        // the order of the SELECT list.
        const int id = st.column_index("id"), date_start = st.column_index("date_start"),
                  duration = st.column_index("duration_min"), modality = st.column_index("modality"),
                  status = st.column_index("status"), invoice = st.column_index("invoice_number");
        std::vector<SessionRow> out;
        while (st.step()) {
          SessionRow r;
          r.id = st.column_int64(id);
          r.date_start = required_text(st, date_start, "date_start");
          // A NULL duration ends the whole push with an error instead of sending a length that was
          // never stored.
          if (st.column_is_null(duration)) throw db::SqlError(1, "NULL in required column duration_min");
          r.duration_min = st.column_int64(duration);
          r.modality = optional_text(st, modality);
          r.status = optional_text(st, status);
          r.invoice_number = optional_text(st, invoice);
          out.push_back(std::move(r));
        }
        return out;
      });
  if (!rows) return rows.error();
  std::vector<PortalAppointment> appointments;
  for (const auto& r : rows.value()) {
    PortalAppointment a;
    a.desktop_session_id = desktop_session_uuid(r.id);
    a.scheduled_at = to_iso8601(r.date_start);
    a.duration_minutes = r.duration_min;
    // Only the exact text "remote" gives "visio"; a NULL or any other modality is sent as
    // "cabinet".
    a.mode = r.modality == "remote" ? "visio" : "cabinet";
    a.status = status_for_portal(r.status);
    a.invoice_ref = r.invoice_number;
    appointments.push_back(std::move(a));
  }
  // The client returns an error or nothing, so a filled optional means failure here, the reverse
  // of a `Checked`. A patient without sessions also gets this far, with an empty list.
  if (auto error = push_appointments(http, base, portal_patient_id, appointments))
    return portal_err("push_portal_appointments", *error);
  TLOG_INFO(kTarget, "portal appointments pushed", {"patient_id", patient_id},
            {"portal_patient_id", portal_patient_id});
  return {};
}

Checked<void> regenerate_portal_magic_link(AuthedHttpClient& http, const std::string& base,
                                           const std::string& portal_patient_id) {
  if (auto error = regenerate_magic_link(http, base, portal_patient_id))
    return portal_err("regenerate_portal_magic_link", *error);
  TLOG_INFO(kTarget, "portal magic link regenerated", {"portal_patient_id", portal_patient_id});
  return {};
}

}  // namespace tolvarek_desktop::services::portal
