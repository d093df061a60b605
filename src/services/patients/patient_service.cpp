/*
 * Carries out the patient commands by joining the field rules, the queries and the pooled
 * connection. Input is cleaned and the clock is read first; the SQL then runs in a lambda handed
 * to with_connection together with an operation name. Create and update go through the same field
 * rules and tariff check, which is why an update is first converted to the creation type. The
 * queries report a missing patient as an empty optional or false, and the commands that need one
 * turn that into a not-found error. The lambdas capture by value, so they do not depend on the
 * caller's arguments.
 */
#include "services/patients/patient_service.h"

#include <chrono>
#include <string>
#include <utility>

#include "services/held_session.h"
#include "services/patients/external_mapping.h"
#include "services/patients/patient_field_rules.h"
#include "services/patients/patient_query.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::patients {

namespace {

using tolvarek_types::CreatePatientInput;
using tolvarek_types::Patient;
using tolvarek_types::UpdatePatientInput;

std::string timestamp_now() { return patient_timestamp(std::chrono::system_clock::now()); }

// This is the local year, while stored timestamps are in UTC; around New Year the two can name
// different years.
std::string current_year() { return year_text(local_calendar_year(std::chrono::system_clock::now())); }

// Copies everything except the id, which update_patient passes on separately. A field added to
// both input types must be copied here too, or an update would store its default value over the
// saved one.
CreatePatientInput as_fields(const UpdatePatientInput& in) {
  CreatePatientInput f;
  f.first_name = in.first_name;
  f.last_name = in.last_name;
  f.civility = in.civility;
  f.preferred_first_name = in.preferred_first_name;
  f.default_tariff_id = in.default_tariff_id;
  f.mutuelle_sessions = in.mutuelle_sessions;
  f.email = in.email;
  f.phone = in.phone;
  f.sex = in.sex;
  f.birth_date = in.birth_date;
  f.address_number = in.address_number;
  f.address_type = in.address_type;
  f.address_street = in.address_street;
  f.address_postal_code = in.address_postal_code;
  f.address_city = in.address_city;
  f.address_complement = in.address_complement;
  f.notes = in.notes;
  f.expected_currency = in.expected_currency;
  return f;
}

// An absent tariff passes without a query. The check takes the caller's connection, so it runs on
// the same one as the write that follows.
Checked<void> check_tariff(db::Connection& conn, const CreatePatientInput& fields) {
  if (fields.default_tariff_id && !tariff_exists(conn, *fields.default_tariff_id)) {
    return ServiceError::validation("[default_tariff_id] tarif introuvable : " +
                                    std::to_string(*fields.default_tariff_id));
  }
  return {};
}

}  // namespace

Checked<Patient> create_patient(const db::Database& db, const CreatePatientInput& input) {
  // Invalid input returns here, before with_connection is called.
  auto fields = apply_patient_field_rules(input);
  if (!fields) return fields.error();
  // One value serves as creation time, update time and the source of the legacy id, so the three
  // agree.
  const std::string timestamp = timestamp_now();
  return with_connection<Patient>(
      "create_patient", db, [fields = std::move(fields.value()), timestamp](db::Connection& conn) -> Checked<Patient> {
        // Must come before the insert: an unknown tariff then ends the command with nothing
        // written.
        if (auto tariff = check_tariff(conn, fields); !tariff) return tariff.error();
        const std::int64_t id = insert_patient(conn, fields, timestamp);
        // Read back from the table, so the caller gets the new id and the values as stored.
        return select_patient_row(conn, id);
      });
}

Checked<Patient> get_patient(const db::Database& db, std::int64_t id) {
  return with_connection<Patient>("get_patient", db, [id](db::Connection& conn) -> Checked<Patient> {
    auto patient = select_live_patient(conn, id);
    if (!patient) return ServiceError::not_found_resource("patient", id);
    return std::move(*patient);
  });
}

Checked<Patient> update_patient(const db::Database& db, const UpdatePatientInput& input) {
  auto fields = apply_patient_field_rules(as_fields(input));
  if (!fields) return fields.error();
  const std::string timestamp = timestamp_now();
  const std::int64_t id = input.id;
  return with_connection<Patient>(
      "update_patient", db,
      [fields = std::move(fields.value()), timestamp, id](db::Connection& conn) -> Checked<Patient> {
        if (auto tariff = check_tariff(conn, fields); !tariff) return tariff.error();
        // No live row matched, so nothing was changed and the id is reported as not found.
        if (!update_patient_row(conn, id, fields, timestamp)) return ServiceError::not_found_resource("patient", id);
        auto patient = select_live_patient(conn, id);
        // The update has just matched this row, so its absence now is reported as a database error
        // and not as an unknown patient.
        if (!patient) return ServiceError::from_sql_error(db::SqlError::no_rows());
        return std::move(*patient);
      });
}

Checked<void> delete_patient(const db::Database& db, std::int64_t id) {
  const std::string timestamp = timestamp_now();
  return with_connection<void>("delete_patient", db, [id, timestamp](db::Connection& conn) -> Checked<void> {
    // The mappings are removed only after a live patient was marked deleted. A second delete of
    // the same id stops here with not found and leaves the mapping table alone.
    if (!soft_delete_patient_row(conn, id, timestamp)) return ServiceError::not_found_resource("patient", id);
    delete_external_mappings_for(conn, "patient", id);
    return {};
  });
}

Checked<std::vector<tolvarek_types::PatientListItem>> get_all_patients(const db::Database& db) {
  using List = std::vector<tolvarek_types::PatientListItem>;
  // Year and time are fixed when the lambda is built, so one pair of values applies to the whole
  // list.
  return with_connection<List>(
      "get_all_patients", db,
      [year = current_year(), now = held_now_text(std::chrono::system_clock::now())](
          db::Connection& conn) -> Checked<List> { return list_all_patients(conn, year, now); });
}

Checked<std::vector<tolvarek_types::RecentPatient>> get_recent_patients(const db::Database& db,
                                                                        std::optional<std::uint32_t> limit) {
  using List = std::vector<tolvarek_types::RecentPatient>;
  // Clamped to 1 to 10 before the query, which uses the limit as it is given.
  const std::uint32_t effective = effective_recent_limit(limit);
  return with_connection<List>(
      "get_recent_patients", db,
      [effective, now = held_now_text(std::chrono::system_clock::now())](db::Connection& conn) -> Checked<List> {
        return list_recent_patients(conn, effective, now);
      });
}

Checked<std::vector<tolvarek_types::PatientMutuelleItem>> get_patients_with_remaining_mutuelle(const db::Database& db) {
  using List = std::vector<tolvarek_types::PatientMutuelleItem>;
  return with_connection<List>("get_patients_with_remaining_mutuelle", db,
                               [year = current_year()](db::Connection& conn) -> Checked<List> {
                                 return list_patients_with_remaining_mutuelle(conn, year);
                               });
}

Checked<std::vector<tolvarek_types::PatientListItem>> search_patients(const db::Database& db,
                                                                      std::string_view trimmed) {
  using List = std::vector<tolvarek_types::PatientListItem>;
  // The operation name passed here is "search_patients_internal", unlike the other commands, which
  // pass their own function name. The pattern is built beforehand as an owned string, so the
  // lambda does not keep the `trimmed` view.
  return with_connection<List>(
      "search_patients_internal", db,
      [pattern = patient_name_pattern(trimmed), year = current_year(),
       now = held_now_text(std::chrono::system_clock::now())](db::Connection& conn) -> Checked<List> {
        return search_patients_by_name(conn, pattern, year, now);
      });
}

Checked<std::vector<tolvarek_types::PatientSessionTimelineItem>> get_patient_session_timeline(const db::Database& db,
                                                                                              std::int64_t patient_id) {
  using Timeline = std::vector<tolvarek_types::PatientSessionTimelineItem>;
  return with_connection<Timeline>("get_patient_session_timeline", db,
                                   [patient_id](db::Connection& conn) -> Checked<Timeline> {
                                     auto items = patient_session_timeline(conn, patient_id);
                                     // Nothing means an unknown or deleted patient; a live patient
                                     // without sessions succeeds with an empty timeline.
                                     if (!items) return ServiceError::not_found_resource("patient", patient_id);
                                     return std::move(*items);
                                   });
}

Checked<bool> patient_has_portal_space(const db::Database& db, std::int64_t patient_id) {
  return with_connection<bool>("patient_has_portal_space", db, [patient_id](db::Connection& conn) -> Checked<bool> {
    // An unknown patient gives false here and not a not-found error, unlike the timeline and
    // get_patient.
    return select_patient_has_portal_space(conn, patient_id);
  });
}

}  // namespace tolvarek_desktop::services::patients
