/*
 * Describes the portal data as plain structs, each with a Record listing its JSON keys. Two
 * families live here: activation, deposit preview and bulk result use snake_case keys equal to
 * their member names, while the bodies sent to the portal use camelCase keys that differ from
 * them. The payloads with optional members also set absent_left_out, so an empty optional drops
 * its key instead of giving null. Nested records, such as the patients of a plan, are declared
 * before the record that contains them.
 */
#pragma once

// The patient-portal records: an activation's identifiers, a deposit's preview and a bulk run's
// counts; and the bodies the portal receives (a patient's space, the patient's appointments).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The identifiers the portal gave the patient's space.
struct PortalActivation {
  // Both identifiers are text and share a type, so an exchange of the two when filling them would
  // go unnoticed by the compiler.
  std::string portal_patient_id;
  std::string portal_token_id;
};
template <>
struct Record<PortalActivation> {
  static constexpr std::string_view name = "PortalActivation";
  static constexpr auto fields = std::tuple{json::field("portal_patient_id", &PortalActivation::portal_patient_id),
                                            json::field("portal_token_id", &PortalActivation::portal_token_id)};
};

struct PortalDepositPatient {
  std::int64_t patient_id = 0;
  std::string patient_name;
  // The writer widens this 32-bit count to 64 bits before storing it in the document, so its full
  // range is kept and it prints as a plain integer.
  std::uint32_t invoice_count = 0;
  bool will_create_space = false;
};
// Declared before PortalDepositPlan, whose list holds this type: a specialisation has to be
// visible before its first use would instantiate the general template.
template <>
struct Record<PortalDepositPatient> {
  static constexpr std::string_view name = "PortalDepositPatient";
  static constexpr auto fields = std::tuple{json::field("patient_id", &PortalDepositPatient::patient_id),
                                            json::field("patient_name", &PortalDepositPatient::patient_name),
                                            json::field("invoice_count", &PortalDepositPatient::invoice_count),
                                            json::field("will_create_space", &PortalDepositPatient::will_create_space)};
};

struct PortalDepositPlan {
  // The two totals are stored, not derived from the patients list. Adding a patient to the list
  // leaves them unchanged, so the code that builds the plan keeps the three in step.
  std::uint32_t deposit_count = 0;
  std::uint32_t spaces_to_create = 0;
  std::vector<PortalDepositPatient> patients;
};
template <>
struct Record<PortalDepositPlan> {
  static constexpr std::string_view name = "PortalDepositPlan";
  static constexpr auto fields = std::tuple{json::field("deposit_count", &PortalDepositPlan::deposit_count),
                                            json::field("spaces_to_create", &PortalDepositPlan::spaces_to_create),
                                            json::field("patients", &PortalDepositPlan::patients)};
};

struct PortalBulkDepositResult {
  // Three independent counters starting at 0; nothing here ties their sum to the size of the run.
  std::uint32_t deposited = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
};
template <>
struct Record<PortalBulkDepositResult> {
  static constexpr std::string_view name = "PortalBulkDepositResult";
  static constexpr auto fields = std::tuple{json::field("deposited", &PortalBulkDepositResult::deposited),
                                            json::field("skipped", &PortalBulkDepositResult::skipped),
                                            json::field("failed", &PortalBulkDepositResult::failed)};
};

// The request that opens a patient's space, in the portal's keys and order; the absent values
// are left out.
struct ActivatePatientPayload {
  // Text, whereas Patient::id is an integer, so an id such as 42 goes out as "42" in quotes.
  std::string desktop_patient_id;
  std::string first_name;
  std::string last_name;
  // Required here but optional in Patient, so the code that builds this payload has to settle the
  // case of a patient without an email beforehand.
  std::string email;
  std::optional<std::string> phone;
  std::optional<std::string> birth_date;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> postal_code;
  std::string patient_since;
};
template <>
struct Record<ActivatePatientPayload> {
  static constexpr std::string_view name = "ActivatePatientPayload";
  // Changes the shape of the JSON: with no phone, the object has no "phone" key at all. Only an
  // empty optional is dropped; an optional holding "" is still written as "".
  static constexpr bool absent_left_out = true;
  // These keys are the portal's contract and are spelled apart from the members, so renaming
  // birth_date in C++ is harmless while editing "birthDate" changes the request.
  static constexpr auto fields =
      std::tuple{json::field("desktopPatientId", &ActivatePatientPayload::desktop_patient_id),
                 json::field("firstName", &ActivatePatientPayload::first_name),
                 json::field("lastName", &ActivatePatientPayload::last_name),
                 json::field("email", &ActivatePatientPayload::email),
                 json::field("phone", &ActivatePatientPayload::phone),
                 json::field("birthDate", &ActivatePatientPayload::birth_date),
                 json::field("address", &ActivatePatientPayload::address),
                 json::field("city", &ActivatePatientPayload::city),
                 json::field("postalCode", &ActivatePatientPayload::postal_code),
                 json::field("patientSince", &ActivatePatientPayload::patient_since)};
};

// One session as the portal shows it to the patient; no invoice reference is left out.
struct PortalAppointment {
  std::string desktop_session_id;
  std::string scheduled_at;
  std::int64_t duration_minutes = 0;
  std::string mode;    // "visio" | "cabinet"
  std::string status;  // "past" | "cancelled" | "upcoming"
  // The only optional member, so an appointment has six keys with an invoice reference and five
  // without.
  std::optional<std::string> invoice_ref;
};
template <>
struct Record<PortalAppointment> {
  static constexpr std::string_view name = "PortalAppointment";
  // Set on this record as well as on the activation payload; PortalAppointmentsPush does not set
  // it and has no optional member of its own to drop.
  static constexpr bool absent_left_out = true;
  static constexpr auto fields = std::tuple{json::field("desktopSessionId", &PortalAppointment::desktop_session_id),
                                            json::field("scheduledAt", &PortalAppointment::scheduled_at),
                                            json::field("durationMinutes", &PortalAppointment::duration_minutes),
                                            json::field("mode", &PortalAppointment::mode),
                                            json::field("status", &PortalAppointment::status),
                                            json::field("invoiceRef", &PortalAppointment::invoice_ref)};
};

// The push of a patient's appointments: every session of the patient, the whole list each time.
struct PortalAppointmentsPush {
  // An empty vector is written as [], not null or a missing key, so a patient without sessions
  // gives {"appointments":[]}. As the push carries the whole list, sending only the changed
  // sessions would misstate the rest.
  std::vector<PortalAppointment> appointments;
};
template <>
struct Record<PortalAppointmentsPush> {
  static constexpr std::string_view name = "PortalAppointmentsPush";
  // A tuple even for one entry, which gives this record the same form of field list as the larger
  // ones.
  static constexpr auto fields = std::tuple{json::field("appointments", &PortalAppointmentsPush::appointments)};
};

}  // namespace tolvarek_types

// Outside the namespace and after the specialisations, for the same reasons as in types/patient.h.
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalActivation);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalDepositPatient);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalDepositPlan);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalBulkDepositResult);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ActivatePatientPayload);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalAppointment);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalAppointmentsPush);
