#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/result.h"
#include "services/service_error.h"
#include "types/patient.h"

// The SQL of the patient file: the one 24-column row mapping, the writes of the single-patient
// commands, the lists and the session timeline. Every value reaches the engine as a bound
// parameter. Functions throw db::SqlError for engine failures unless they return a Result.
namespace tolvarek_desktop::services {

// UTC RFC 3339 with "+00:00" and a fraction only when it is not zero (3, 6 or 9 digits).
std::string patient_timestamp(std::chrono::system_clock::time_point when);
// The calendar year of `when` in the machine's time zone, and that year written with at least
// four digits. Quota counts of the lists and of the billing summary use this same year.
int local_calendar_year(std::chrono::system_clock::time_point when);
std::string year_text(int year);

// The columns every patient read names, each under its field's name (database/record_rows): a
// NULL in a required column fails like a typed read of the engine.
extern const char* const kPatientColumns;

// The live patient, or nothing when the id is unknown or soft-deleted.
std::optional<tolvarek_types::Patient> select_live_patient(db::Connection& conn, std::int64_t id);
// The row by id whatever its state (read-back after an insert); no row throws SqlError::no_rows.
tolvarek_types::Patient select_patient_row(db::Connection& conn, std::int64_t id);

bool tariff_exists(db::Connection& conn, std::int64_t tariff_id);

// Fields already cleaned by the field rules.
std::int64_t insert_patient(db::Connection& conn, const tolvarek_types::CreatePatientInput& fields,
                            const std::string& timestamp);
// Rewrites every editable column of a live patient; false when no live row has that id.
bool update_patient_row(db::Connection& conn, std::int64_t id, const tolvarek_types::CreatePatientInput& fields,
                        const std::string& timestamp);
// Marks a live patient deleted (deleted_at = updated_at = timestamp); false when none was live.
bool soft_delete_patient_row(db::Connection& conn, std::int64_t id, const std::string& timestamp);

// Every row of a patient list SELECT, its columns named as the fields of PatientListItem (the
// counts and the remaining quota floored at 0), from the statement's next row on.
std::vector<tolvarek_types::PatientListItem> read_patient_list(db::Statement& st);

// Ordered by last then first name, byte-wise. `year` is the four-digit year whose invoiced or
// paid sessions use up the insurer quota; the last session is the last one held by `now`
// (`held_now_text`), never a future or cancelled one.
std::vector<tolvarek_types::PatientListItem> list_all_patients(db::Connection& conn, std::string_view year,
                                                               std::string_view now);
// The LIKE pattern for a trimmed search text: accent- and case-folded, inside "%...%". The
// user's "%", "_" and backslash are escaped (backslash is the ESCAPE character), so they match themselves.
std::string patient_name_pattern(std::string_view trimmed);
// The live patients one of whose names (first, last, preferred, "first last", "last first")
// contains the pattern once folded, as list rows in list order; never capped.
std::vector<tolvarek_types::PatientListItem> search_patients_by_name(db::Connection& conn, std::string_view pattern,
                                                                     std::string_view year, std::string_view now);
// Absent gives 5; at most 10; 0 becomes 1.
std::uint32_t effective_recent_limit(std::optional<std::uint32_t> limit);
std::vector<tolvarek_types::RecentPatient> list_recent_patients(db::Connection& conn, std::uint32_t limit,
                                                                std::string_view now);
std::vector<tolvarek_types::PatientMutuelleItem> list_patients_with_remaining_mutuelle(db::Connection& conn,
                                                                                       std::string_view year);

// Trimmed note, cut to 160 characters plus "…"; nothing for an absent or blank note.
std::optional<std::string> build_note_snippet(const std::optional<std::string>& note);
std::string map_session_type(const std::optional<std::string>& motive);
// Newest first; nothing when the patient is unknown or soft-deleted.
std::optional<std::vector<tolvarek_types::PatientSessionTimelineItem>> patient_session_timeline(
    db::Connection& conn, std::int64_t patient_id);

// False for an unknown or soft-deleted patient.
Checked<bool> select_patient_has_portal_space(db::Connection& conn, std::int64_t patient_id);

}  // namespace tolvarek_desktop::services
