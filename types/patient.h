/*
 * Pairs each plain patient struct with a Record specialisation that lists its JSON keys and member
 * pointers, so one field list serves both reading and writing. The structs hold values and
 * defaults only and check nothing themselves. The two inputs bring data in from the caller; the
 * other records carry results out through the writers, which emit keys in tuple order and turn an
 * empty optional into null. A member left out of its field list still compiles, but is neither
 * read nor written. The extern list at the end must name the same records as types/patient.cpp.
 */
#pragma once

// Patient records: the inputs that create and edit a patient file, the file itself, and the
// rows of the patient lists, timeline, billing summary and merge audit trail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The argument `input` of create_patient. The reader checks presence and kind only; the field
// rules belong to the patient service (services/patients/patient_field_rules).
struct CreatePatientInput {
  // The two names are plain strings, so they have no null state. An empty string is a value like
  // another here and passes through as ""; refusing it is left to the field rules.
  std::string first_name;
  std::string last_name;
  // Held as free text: "Mr" would fit the type as well as "mr", so the listed values hold only as
  // far as the field rules enforce them.
  std::optional<std::string> civility;              // "mr", "mme" or "dr"
  std::optional<std::string> preferred_first_name;  // shown in place of first_name where set
  // An empty optional, not 0, stands for no default tariff: the writer gives null for the first
  // and the number 0 for the second.
  std::optional<std::int64_t> default_tariff_id;
  // Not optional, unlike its neighbours: the absence of cover is the number 0, so code that uses
  // the count needs no null test.
  std::int64_t mutuelle_sessions = 0;  // sessions per calendar year covered by the mutual insurer; 0 means no cover
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> sex;         // "F", "M" or "X"
  // The pattern gives text such as "1984-03-07". With the year first and two-digit months and
  // days, comparing the strings also compares the dates.
  std::optional<std::string> birth_date;  // "%Y-%m-%d"
  // The address is split into six parts, each with its own null, so a known city can stand beside
  // an unknown street. The portal payload in types/portal.h has a different shape (address, city,
  // postal code), so the parts do not map one to one.
  std::optional<std::string> address_number;
  std::optional<std::string> address_type;
  std::optional<std::string> address_street;
  std::optional<std::string> address_postal_code;
  std::optional<std::string> address_city;
  std::optional<std::string> address_complement;
  std::optional<std::string> notes;
  std::optional<std::string> expected_currency;  // ISO code: "EUR", "CHF" or "MGA"
};
// Stands after the struct because taking &CreatePatientInput::first_name needs the complete type;
// the specialisation cannot move above it.
template <>
struct Record<CreatePatientInput> {
  // A literal, not derived from the type: renaming the struct leaves this text as it was, so the
  // two have to be changed together.
  static constexpr std::string_view name = "CreatePatientInput";
  // Eighteen entries for eighteen members. Key and member pointer are joined by hand, and most
  // members share a type, so pairing "phone" with the email member would compile and quietly swap
  // the data. Keys must also be unique, since the writer appends members without a lookup and a
  // repeated key would appear twice in the output. As a static constexpr member the tuple is
  // implicitly inline, so including this header in several sources causes no duplicate definition.
  static constexpr auto fields =
      std::tuple{json::field("first_name", &CreatePatientInput::first_name),
                 json::field("last_name", &CreatePatientInput::last_name),
                 json::field("civility", &CreatePatientInput::civility),
                 json::field("preferred_first_name", &CreatePatientInput::preferred_first_name),
                 json::field("default_tariff_id", &CreatePatientInput::default_tariff_id),
                 json::field("mutuelle_sessions", &CreatePatientInput::mutuelle_sessions),
                 json::field("email", &CreatePatientInput::email),
                 json::field("phone", &CreatePatientInput::phone),
                 json::field("sex", &CreatePatientInput::sex),
                 json::field("birth_date", &CreatePatientInput::birth_date),
                 json::field("address_number", &CreatePatientInput::address_number),
                 json::field("address_type", &CreatePatientInput::address_type),
                 json::field("address_street", &CreatePatientInput::address_street),
                 json::field("address_postal_code", &CreatePatientInput::address_postal_code),
                 json::field("address_city", &CreatePatientInput::address_city),
                 json::field("address_complement", &CreatePatientInput::address_complement),
                 json::field("notes", &CreatePatientInput::notes),
                 json::field("expected_currency", &CreatePatientInput::expected_currency)};
};

// The argument `input` of update_patient: the patient to edit, then every editable field (an
// absent optional clears its column).
struct UpdatePatientInput {
  // Zero is only a starting value that keeps a default-built input from holding an indeterminate
  // id; the id sent by the caller names the patient to edit.
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  // From here on an empty optional is an instruction, not a gap. An edit that changes only the
  // email but omits the phone clears the stored phone, so a caller has to send back the values it
  // wants to keep.
  std::optional<std::string> civility;
  std::optional<std::string> preferred_first_name;
  std::optional<std::int64_t> default_tariff_id;
  // The clearing rule does not reach this member, as it is not optional: cover is removed by
  // sending 0, and there is no value that means "leave it as it is".
  std::int64_t mutuelle_sessions = 0;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> sex;
  std::optional<std::string> birth_date;
  std::optional<std::string> address_number;
  std::optional<std::string> address_type;
  std::optional<std::string> address_street;
  std::optional<std::string> address_postal_code;
  std::optional<std::string> address_city;
  std::optional<std::string> address_complement;
  std::optional<std::string> notes;
  std::optional<std::string> expected_currency;
};
template <>
struct Record<UpdatePatientInput> {
  static constexpr std::string_view name = "UpdatePatientInput";
  // The keys are those of CreatePatientInput in the same order, with "id" in front: nineteen
  // entries against eighteen. The two lists share no code, so a new editable field has to be added
  // to both structs and both tuples, and to Patient if replies are to show it.
  static constexpr auto fields =
      std::tuple{json::field("id", &UpdatePatientInput::id),
                 json::field("first_name", &UpdatePatientInput::first_name),
                 json::field("last_name", &UpdatePatientInput::last_name),
                 json::field("civility", &UpdatePatientInput::civility),
                 json::field("preferred_first_name", &UpdatePatientInput::preferred_first_name),
                 json::field("default_tariff_id", &UpdatePatientInput::default_tariff_id),
                 json::field("mutuelle_sessions", &UpdatePatientInput::mutuelle_sessions),
                 json::field("email", &UpdatePatientInput::email),
                 json::field("phone", &UpdatePatientInput::phone),
                 json::field("sex", &UpdatePatientInput::sex),
                 json::field("birth_date", &UpdatePatientInput::birth_date),
                 json::field("address_number", &UpdatePatientInput::address_number),
                 json::field("address_type", &UpdatePatientInput::address_type),
                 json::field("address_street", &UpdatePatientInput::address_street),
                 json::field("address_postal_code", &UpdatePatientInput::address_postal_code),
                 json::field("address_city", &UpdatePatientInput::address_city),
                 json::field("address_complement", &UpdatePatientInput::address_complement),
                 json::field("notes", &UpdatePatientInput::notes),
                 json::field("expected_currency", &UpdatePatientInput::expected_currency)};
};

// The whole patient file.
struct Patient {
  // Signed 64-bit, like the other row ids in these records; the writer emits it as a JSON integer,
  // without a decimal point or quotes.
  std::int64_t id = 0;
  // Neither input has this member, so creating or editing a patient through them cannot supply it.
  // Code reading a Patient has to accept null here.
  std::optional<std::int64_t> practitioner_id;  // only on patients carried over from an older layout
  std::string first_name;
  std::string last_name;
  std::optional<std::string> civility;
  std::optional<std::string> preferred_first_name;
  std::optional<std::int64_t> default_tariff_id;
  // An empty column and a stored 0 look the same once loaded, so this value cannot tell whether
  // the cover was ever filled in.
  std::int64_t mutuelle_sessions = 0;  // 0 when the column is empty
  // Null and "" stay distinct in the output: an empty optional is written as null, while an
  // optional holding an empty string is written as "". A test for a missing value has to consider
  // both.
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> sex;
  std::optional<std::string> birth_date;
  std::optional<std::string> address_number;
  std::optional<std::string> address_type;
  std::optional<std::string> address_street;
  std::optional<std::string> address_postal_code;
  std::optional<std::string> address_city;
  std::optional<std::string> address_complement;
  // Free text may hold quotes, line breaks or digits such as 1.50. The JSON text writer skips over
  // quoted strings when it respells floats, so figures inside a note come out as they were stored.
  std::optional<std::string> notes;
  std::optional<std::string> tags;  // only on patients carried over from an older layout; no input writes it
  std::optional<std::string> expected_currency;
  // The two timestamps are plain strings rather than optionals, so a reply has no null for them; a
  // default-built Patient would show "" until they are filled.
  std::string created_at;                 // UTC, RFC 3339
  std::string updated_at;                 // UTC, RFC 3339
  // Although null in replies, the key is still written as "deleted_at": null, because this record
  // does not ask for absent values to be left out as the portal payloads do.
  std::optional<std::string> deleted_at;  // null in every reply: deleted patients are never returned
};
template <>
struct Record<Patient> {
  static constexpr std::string_view name = "Patient";
  // Twenty-four entries: the nineteen of UpdatePatientInput plus practitioner_id, tags and the
  // three timestamps. The tuple, not the struct, fixes the order of keys in the JSON, so
  // reordering entries here changes the text of replies even though the members stay put.
  static constexpr auto fields = std::tuple{json::field("id", &Patient::id),
                                            json::field("practitioner_id", &Patient::practitioner_id),
                                            json::field("first_name", &Patient::first_name),
                                            json::field("last_name", &Patient::last_name),
                                            json::field("civility", &Patient::civility),
                                            json::field("preferred_first_name", &Patient::preferred_first_name),
                                            json::field("default_tariff_id", &Patient::default_tariff_id),
                                            json::field("mutuelle_sessions", &Patient::mutuelle_sessions),
                                            json::field("email", &Patient::email),
                                            json::field("phone", &Patient::phone),
                                            json::field("sex", &Patient::sex),
                                            json::field("birth_date", &Patient::birth_date),
                                            json::field("address_number", &Patient::address_number),
                                            json::field("address_type", &Patient::address_type),
                                            json::field("address_street", &Patient::address_street),
                                            json::field("address_postal_code", &Patient::address_postal_code),
                                            json::field("address_city", &Patient::address_city),
                                            json::field("address_complement", &Patient::address_complement),
                                            json::field("notes", &Patient::notes),
                                            json::field("tags", &Patient::tags),
                                            json::field("expected_currency", &Patient::expected_currency),
                                            json::field("created_at", &Patient::created_at),
                                            json::field("updated_at", &Patient::updated_at),
                                            json::field("deleted_at", &Patient::deleted_at)};
};

// One row of the patient list (get_all_patients, search_patients).
struct PatientListItem {
  // A row carries its own copy of the few patient fields a list needs. A field added to Patient
  // does not show up here until it gets a member and a tuple entry of its own.
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> preferred_first_name;
  std::optional<std::int64_t> default_tariff_id;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string created_at;
  // Unsigned, unlike the other counts in these records. Subtracting a larger number wraps round
  // instead of going negative: 2 minus 3 gives 18446744073709551615, so convert to a signed type
  // before taking differences.
  std::uint64_t session_count = 0;  // every session, whatever its status
  // Goes with session_count: a patient without sessions has a count of 0 and a null here, so a
  // consumer that sorts or formats by date must handle the null first.
  std::optional<std::string>
      last_session_date;                // start of the latest session as sessions store it; null without sessions
  // The type is signed and would hold -2 as readily as 0, and the writer would print it. The floor
  // at 0 is therefore a duty of the code that fills the row, not something this record brings
  // about.
  std::int64_t remaining_mutuelle = 0;  // never below 0
  bool has_portal_space = false;
};
template <>
struct Record<PatientListItem> {
  static constexpr std::string_view name = "PatientListItem";
  // Twelve entries mixing strings, signed and unsigned integers and a bool. Each Field takes its
  // type from the member pointer, and that type selects the Writer, so changing a member's type
  // changes its JSON form without any edit here.
  static constexpr auto fields = std::tuple{json::field("id", &PatientListItem::id),
                                            json::field("first_name", &PatientListItem::first_name),
                                            json::field("last_name", &PatientListItem::last_name),
                                            json::field("preferred_first_name", &PatientListItem::preferred_first_name),
                                            json::field("default_tariff_id", &PatientListItem::default_tariff_id),
                                            json::field("email", &PatientListItem::email),
                                            json::field("phone", &PatientListItem::phone),
                                            json::field("created_at", &PatientListItem::created_at),
                                            json::field("session_count", &PatientListItem::session_count),
                                            json::field("last_session_date", &PatientListItem::last_session_date),
                                            json::field("remaining_mutuelle", &PatientListItem::remaining_mutuelle),
                                            json::field("has_portal_space", &PatientListItem::has_portal_space)};
};

// One row of the recent-patient list.
struct RecentPatient {
  // Narrower than PatientListItem: the row has no contact details, counts or cover, only what
  // identifies the patient and dates the last session.
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  // Optional, so a row without a date can still be represented; its key stays in the output with
  // the value null.
  std::optional<std::string> last_session_date;
  std::optional<std::string> preferred_first_name;
};
template <>
struct Record<RecentPatient> {
  static constexpr std::string_view name = "RecentPatient";
  // The date comes before the preferred first name, the reverse of PatientListItem, where the
  // preferred name comes first. Consumers should look members up by key rather than by position.
  static constexpr auto fields =
      std::tuple{json::field("id", &RecentPatient::id), json::field("first_name", &RecentPatient::first_name),
                 json::field("last_name", &RecentPatient::last_name),
                 json::field("last_session_date", &RecentPatient::last_session_date),
                 json::field("preferred_first_name", &RecentPatient::preferred_first_name)};
};

// A patient who still has insurer-covered sessions this year.
struct PatientMutuelleItem {
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> preferred_first_name;
  // Being in this list does not imply an address to write to: the email can be null, and code that
  // contacts these patients has to check it.
  std::optional<std::string> email;
  // The yearly allowance, the same notion as in the patient file. It is carried with the used and
  // remaining counts so that a row can be shown without loading the patient.
  std::int64_t mutuelle_sessions = 0;
  std::int64_t invoiced_this_year = 0;  // sessions of the current year invoiced or paid
  // Stored next to the two figures it relates to, not computed from them by this record. Changing
  // one of the three in code leaves the others as they were, so they have to be filled together.
  std::int64_t remaining_sessions = 0;  // never below 0
};
template <>
struct Record<PatientMutuelleItem> {
  static constexpr std::string_view name = "PatientMutuelleItem";
  // Eight entries. The three counts share the type int64, so the compiler cannot notice if two of
  // their member pointers are exchanged; the key text is the only guide.
  static constexpr auto fields =
      std::tuple{json::field("id", &PatientMutuelleItem::id),
                 json::field("first_name", &PatientMutuelleItem::first_name),
                 json::field("last_name", &PatientMutuelleItem::last_name),
                 json::field("preferred_first_name", &PatientMutuelleItem::preferred_first_name),
                 json::field("email", &PatientMutuelleItem::email),
                 json::field("mutuelle_sessions", &PatientMutuelleItem::mutuelle_sessions),
                 json::field("invoiced_this_year", &PatientMutuelleItem::invoiced_this_year),
                 json::field("remaining_sessions", &PatientMutuelleItem::remaining_sessions)};
};

// One session of a patient's timeline (newest first).
struct PatientSessionTimelineItem {
  // The row names its session but not its patient, so the code that asked for the timeline has to
  // remember whose it is.
  std::int64_t session_id = 0;
  std::string date_start;
  std::string session_type;  // "new_patient" or "follow_up"
  // The only one of the state fields that may be null; modality and payment_status are plain
  // strings and always have some text, possibly empty.
  std::optional<std::string> status;
  std::optional<std::string> note_snippet;  // null when there is no note or it is blank
  // A separate optional from the snippet. A note made only of spaces gives a null snippet, so a
  // null there does not prove that no note text exists; test this member for that.
  std::optional<std::string> note_full;
  std::string modality;
  std::string payment_status;
  // An integer, so 50 minutes is written as 50, whereas a double holding the same number would be
  // written as 50.0.
  std::int64_t duration_min = 0;
};
template <>
struct Record<PatientSessionTimelineItem> {
  static constexpr std::string_view name = "PatientSessionTimelineItem";
  // Both forms of the note are listed, so each timeline row carries the full text as well as the
  // snippet, and the size of a reply grows with the length of the notes.
  static constexpr auto fields = std::tuple{json::field("session_id", &PatientSessionTimelineItem::session_id),
                                            json::field("date_start", &PatientSessionTimelineItem::date_start),
                                            json::field("session_type", &PatientSessionTimelineItem::session_type),
                                            json::field("status", &PatientSessionTimelineItem::status),
                                            json::field("note_snippet", &PatientSessionTimelineItem::note_snippet),
                                            json::field("note_full", &PatientSessionTimelineItem::note_full),
                                            json::field("modality", &PatientSessionTimelineItem::modality),
                                            json::field("payment_status", &PatientSessionTimelineItem::payment_status),
                                            json::field("duration_min", &PatientSessionTimelineItem::duration_min)};
};

// Billing figures of one patient. Amounts are in currency units summed over every currency;
// the record carries no currency code.
struct PatientBillingSummary {
  // Sums of different currencies: 60 EUR and 50 CHF would show as 110.0, which is an amount in
  // neither. The doubles are not rounded on writing either; 0.1 + 0.2 comes out as
  // 0.30000000000000004, so rounding for display is up to the consumer. A value that is not finite
  // becomes null.
  double revenue_total = 0.0;
  double revenue_ytd = 0.0;
  double unpaid_amount = 0.0;
  // A count, not an amount: it is an integer and prints as 3, where unpaid_amount for the same
  // items would print with a decimal point, such as 180.0.
  std::int64_t unpaid_count = 0;
  // Three session counts placed among amounts; they are integers and must not be added to the
  // money fields.
  std::int64_t mutuelle_total = 0;
  std::int64_t mutuelle_used_ytd = 0;
  std::int64_t mutuelle_remaining = 0;
  std::int64_t sessions_to_bill = 0;
  // The default 0.0 is written as "0.0", not null, so a patient without billing and a summary that
  // was not filled in look alike.
  double invoiced_amount = 0.0;
  double invoiced_unpaid_amount = 0.0;
};
template <>
struct Record<PatientBillingSummary> {
  static constexpr std::string_view name = "PatientBillingSummary";
  // Ten entries, five amounts and five counts. Since the amounts share one type, exchanging two
  // pointers, say those of unpaid_amount and invoiced_unpaid_amount, would compile and report the
  // wrong figure under each key.
  static constexpr auto fields =
      std::tuple{json::field("revenue_total", &PatientBillingSummary::revenue_total),
                 json::field("revenue_ytd", &PatientBillingSummary::revenue_ytd),
                 json::field("unpaid_amount", &PatientBillingSummary::unpaid_amount),
                 json::field("unpaid_count", &PatientBillingSummary::unpaid_count),
                 json::field("mutuelle_total", &PatientBillingSummary::mutuelle_total),
                 json::field("mutuelle_used_ytd", &PatientBillingSummary::mutuelle_used_ytd),
                 json::field("mutuelle_remaining", &PatientBillingSummary::mutuelle_remaining),
                 json::field("sessions_to_bill", &PatientBillingSummary::sessions_to_bill),
                 json::field("invoiced_amount", &PatientBillingSummary::invoiced_amount),
                 json::field("invoiced_unpaid_amount", &PatientBillingSummary::invoiced_unpaid_amount)};
};

// One entry of the patient-merge audit trail (newest first).
struct PatientMergeEvent {
  std::int64_t id = 0;
  // The patient's id in this application is an integer, while external_patient_id is text. The two
  // are not interchangeable, and the external one should be read together with external_source.
  std::int64_t existing_patient_id = 0;
  std::string external_source;  // "doctolib" for the appointment-export import
  std::string external_patient_id;
  std::string merge_kind;                  // "auto" or "manual"
  // Null means unknown origin and is not a third source, so code that branches on "csv" and
  // "tolvaerk" needs a separate case for it.
  std::optional<std::string> data_source;  // "csv" or "tolvaerk"; null when none was recorded
  // Starts as false, so code that builds an event has to set it when there was a conflict; an
  // event where this was forgotten reads as one without conflict.
  bool had_data_conflict = false;
  std::optional<std::string> request_id;
  std::string merged_at;
};
template <>
struct Record<PatientMergeEvent> {
  static constexpr std::string_view name = "PatientMergeEvent";
  // Nine entries. A null data_source or request_id keeps its key, so events have the same set of
  // keys whatever was recorded.
  static constexpr auto fields = std::tuple{json::field("id", &PatientMergeEvent::id),
                                            json::field("existing_patient_id", &PatientMergeEvent::existing_patient_id),
                                            json::field("external_source", &PatientMergeEvent::external_source),
                                            json::field("external_patient_id", &PatientMergeEvent::external_patient_id),
                                            json::field("merge_kind", &PatientMergeEvent::merge_kind),
                                            json::field("data_source", &PatientMergeEvent::data_source),
                                            json::field("had_data_conflict", &PatientMergeEvent::had_data_conflict),
                                            json::field("request_id", &PatientMergeEvent::request_id),
                                            json::field("merged_at", &PatientMergeEvent::merged_at)};
};
}  // namespace tolvarek_types

// Placed after the namespace closes, hence the full names, and after the Record specialisations,
// which must be declared before anything instantiates code that uses them.
TOLVAREK_EXTERN_RECORD(tolvarek_types::CreatePatientInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::UpdatePatientInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::Patient);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientListItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RecentPatient);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientMutuelleItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientSessionTimelineItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientBillingSummary);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PatientMergeEvent);
