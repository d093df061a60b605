/*
 * Keeps and reads back the trail of outside records attached to local patients. The insert checks
 * its arguments before it touches the database, then fills the numbered parameters in column
 * order. The listing works in three steps, prepare, bind and collect, and each step reports an
 * engine failure under its own operation name. Neither function lets a db::SqlError from its
 * statement escape: it comes back as the error of the Checked result.
 */
#include "services/patients/patient_merge_audit.h"

#include "database/record_rows.h"
#include "domain/text.h"

namespace tolvarek_desktop::services {

Checked<void> insert_patient_merge_event(db::Connection& conn, std::int64_t existing_patient_id,
                                         std::string_view external_patient_id, std::string_view merge_kind,
                                         const std::optional<std::string>& data_source, bool had_data_conflict,
                                         const std::optional<std::string>& request_id, std::string_view merged_at) {
  // The comparison is exact, with no trimming or case folding: "Auto" or " auto" is refused before
  // any SQL runs.
  if (merge_kind != "auto" && merge_kind != "manual") {
    return ServiceError::validation("merge_kind must be 'auto' or 'manual'");
  }
  // The trimmed copy is both tested and stored, so " 42 " is recorded as "42" and a blank id
  // writes no row.
  const std::string external = domain::text::trim(external_patient_id);
  if (external.empty()) return ServiceError::validation("external_patient_id is required");
  try {
    auto st = conn.prepare(
        "INSERT INTO patient_merge_event (existing_patient_id, external_source, external_patient_id, merge_kind, "
        "data_source, had_data_conflict, request_id, merged_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, existing_patient_id)
        .bind(2, std::string_view("doctolib"))
        .bind(3, std::string_view(external))
        .bind(4, merge_kind);
    // An absent source is stored as NULL, which keeps it distinct from an empty text; the request
    // id below follows the same rule.
    if (data_source) {
      st.bind(5, std::string_view(*data_source));
    } else {
      st.bind_null(5);
    }
    st.bind(6, static_cast<std::int64_t>(had_data_conflict ? 1 : 0));
    if (request_id) {
      st.bind(7, std::string_view(*request_id));
    } else {
      st.bind_null(7);
    }
    st.bind(8, merged_at);
    st.step();
  } catch (const db::SqlError& e) {
    return ServiceError::database_op("insert_patient_merge_event", e);
  }
  return {};
}

Checked<std::vector<tolvarek_types::PatientMergeEvent>> list_patient_merge_events(db::Connection& conn,
                                                                                  std::int64_t patient_id) {
  std::optional<db::Statement> st;
  try {
    st.emplace(conn.raw(),
               "SELECT id, existing_patient_id, external_source, external_patient_id, merge_kind, data_source, "
               "had_data_conflict, request_id, merged_at FROM patient_merge_event WHERE existing_patient_id = ?1 "
               "ORDER BY merged_at DESC, id DESC");
  } catch (const db::SqlError& e) {
    return ServiceError::database_op("list_patient_merge_events_prepare", e);
  }
  try {
    st->bind(1, patient_id);
  } catch (const db::SqlError& e) {
    return ServiceError::database_op("list_patient_merge_events_query", e);
  }
  std::vector<tolvarek_types::PatientMergeEvent> out;
  try {
    const db::RecordReader<tolvarek_types::PatientMergeEvent> reader(*st);
    // Positions are looked up by name once, before the loop, so reordering the SELECT does not
    // break the NULL check.
    const auto required = db::column_indexes(*st, "id", "existing_patient_id", "external_source", "external_patient_id",
                                             "merge_kind", "had_data_conflict", "merged_at");
    while (st->step()) {
      // One NULL in a required column fails the whole call: the events already gathered are
      // dropped, and no partial list is returned.
      for (int col : required) {
        if (st->column_is_null(col)) {
          return ServiceError::database_op("list_patient_merge_events_collect",
                                           "Invalid column type Null at index: " + std::to_string(col));
        }
      }
      out.push_back(reader.read(*st));
    }
  } catch (const db::SqlError& e) {
    return ServiceError::database_op("list_patient_merge_events_collect", e);
  }
  // An empty list is a success; whether the patient exists is not checked here.
  return out;
}

}  // namespace tolvarek_desktop::services
