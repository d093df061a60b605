/*
 * Turns parsed appointment rows into patients and sessions, all inside one immediate transaction
 * so that a failed call leaves nothing behind. The outer loop gives each row a savepoint and hands
 * it to the row step, which refuses, skips or inserts it; an error undoes that row and the loop
 * goes on. An ImportContext carries the patient cache, the merge pairs, the timestamp and the
 * prepared statements from row to row, so it has to be kept in step with each rollback. Once the
 * rows are done, the motives of the patients who gained a session are recomputed, then the
 * transaction commits.
 */
#include "services/imports/doctolib/doctolib_import.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "crypto/uuid.h"
#include "database/transaction.h"
#include "domain/text.h"
#include "services/imports/common/import_lock.h"
#include "services/imports/doctolib/doctolib_rows.h"
#include "services/imports/doctolib/doctolib_scan.h"
#include "services/patients/entry.h"

namespace tolvarek_desktop::services::doctolib_import {

namespace {

using tolvarek_types::DoctolibImportOutput;
using tolvarek_types::DoctolibImportRowError;

// Minutes used when the duration cell is absent or below 1: "0,4" rounds to 0 and becomes 45,
// while "0,5" rounds to 1 and is kept.
constexpr std::int64_t kDefaultDuration = 45;

// The text carries no zone suffix. It is UTC, unlike session starts, which are practice wall-clock
// times, so the two are not directly comparable.
std::string utc_timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// A row that ends as an error carries its reason; the others are inserted or skipped, and a
// skipped row says why.
enum class Outcome { Inserted, Skipped, AlreadyImported, DeletedInApp, Error };
// touched_patient is set for Inserted only, and the outer loop dereferences it unchecked in that
// case; a new path returning Inserted must fill it.
struct RowResult {
  Outcome outcome = Outcome::Error;
  std::string reason;
  std::optional<std::int64_t> touched_patient;
};
RowResult row_error(std::string reason) { return {Outcome::Error, std::move(reason), std::nullopt}; }

// Status of the session, or the row's end (skip or error).
struct StatusChoice {
  // Exactly one of the two fields is set: import_row returns `end` when present and otherwise
  // dereferences `status`.
  std::optional<std::string> status;
  std::optional<RowResult> end;
};
// The start decides first. A future session can only be "to_do" or "cancelled", whatever the
// export says; a past one takes its mapped status, and a past one still marked upcoming takes the
// caller's upcoming_status_action.
StatusChoice choose_status(const DoctolibCsvRow& row, const DoctolibImportOptions& options,
                           const domain::LocalDateTime& now) {
  const bool upcoming = is_upcoming_statut(row.statut);
  if (starts_ahead(row.date, row.time, now)) {
    if (upcoming) return {"to_do", std::nullopt};
    const auto mapped = map_doctolib_status(row.statut);
    // A session that has not started cannot have been missed, so a future "no_show" becomes
    // "cancelled" and later gets the cancelled tariff. A future "completed" becomes "to_do".
    return {(mapped == "no_show" || mapped == "cancelled") ? "cancelled" : "to_do", std::nullopt};
  }
  if (!upcoming) return {map_doctolib_status(row.statut), std::nullopt};
  const auto& action = options.upcoming_status_action;
  if (action == "completed" || action == "cancelled" || action == "no_show") return {action, std::nullopt};
  if (action == "skip") return {std::nullopt, RowResult{Outcome::Skipped, {}, std::nullopt}};
  // The option is checked only when a row needs it, so a bad value fails those rows one by one and
  // not the whole call.
  return {std::nullopt, row_error("Invalid upcoming_status_action: " + action)};
}

// The refusal checks run before the patient step, so a refused row creates no patient. A skipped
// row is not rolled back: what the patient step wrote for it stays.
RowResult import_row(ImportContext& ctx, const DoctolibCsvRow& row, std::uint64_t patient_rows,
                     const domain::LocalDateTime& now) {
  if (auto why = row_refusal(row, patient_rows, now)) return row_error(std::move(*why));
  // row_refusal tests the start but returns only a reason, so it is parsed again here for its
  // text, which serves both the key and date_start.
  auto start = parse_doctolib_datetime(row.date, row.time);
  if (!start) return row_error("Invalid date/time: " + start.error().message);
  auto patient = resolve_or_create_patient(ctx, row);
  if (!patient) return row_error("Patient error: " + patient.error().display());

  const std::string key = session_key(row, start.value());
  auto& conn = ctx.conn;
  try {
    auto prior = find_prior_import(conn, key, ctx.session_exists);
    if (!prior) return row_error("Session insert error: " + prior.error().display());
    switch (prior.value().kind) {
      case PriorImport::Kind::Present: return {Outcome::AlreadyImported, {}, std::nullopt};
      case PriorImport::Kind::Deleted: return {Outcome::DeletedInApp, {}, std::nullopt};
      // The row then goes on as a new one, and dropping the old mapping frees the key for the one
      // written below. This happens inside the savepoint, so a later error in the row restores it.
      case PriorImport::Kind::Unreadable: delete_external_mapping(conn, prior.value().mapping_id); break;
      case PriorImport::Kind::None: break;
    }
  } catch (const db::SqlError& e) {
    // Caught here so that a failed look-up costs one row; in the outer handler it would end the
    // whole call.
    return row_error(std::string("Session insert error: ") + e.what());
  }

  auto status = choose_status(row, ctx.options, now);
  if (status.end) return *status.end;
  const std::string& s = *status.status;
  // The patient's default tariff replaces only the honored one. With honored 3, cancelled 5 and a
  // patient default of 7, a completed or planned session gets 7 and a cancelled one 5.
  std::int64_t tariff_id = ctx.options.honored_tariff_id;
  if (s == "no_show") {
    tariff_id = ctx.options.no_show_tariff_id;
  } else if (s == "cancelled") {
    tariff_id = ctx.options.cancelled_tariff_id;
  } else if (patient.value().default_tariff_id) {
    tariff_id = *patient.value().default_tariff_id;
  }
  // Below one minute the end would not follow the start.
  const std::int64_t duration = row.duration_min && *row.duration_min >= 1 ? *row.duration_min : kDefaultDuration;
  const bool paid = s == "completed" && ctx.options.mark_honored_as_paid;

  std::int64_t session_id = 0;
  try {
    // The tariff's amounts and currency are copied into the session. If no tariff has the id, both
    // amounts are NULL and the currency is 'EUR'.
    if (!ctx.insert_session) {
      ctx.insert_session.emplace(
          conn.raw(),
          "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
          "payment_status, tariff_id, tariff_amount, tariff_amount_minor, currency, billing_status, created_at, "
          "updated_at, agenda_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, (SELECT amount FROM tariff WHERE id = ?9), "
          "(SELECT amount_minor FROM tariff WHERE id = ?9), "
          "COALESCE((SELECT currency FROM tariff WHERE id = ?9), 'EUR'), 'pending', ?10, ?10, ?11)");
    }
    auto& st = *ctx.insert_session;
    // An earlier row may have thrown before its closing reset, and SQLite refuses to bind a
    // statement that is still running.
    st.reset();
    // Named locals keep the text behind the bound string views alive until step().
    const std::string legacy_id = crypto::random_uuid_v4();
    const std::string modality = map_doctolib_modality(row.online_booking);
    const std::string motive = map_doctolib_motive(row.motif, row.new_patient);
    st.bind(1, std::string_view(legacy_id))
        .bind(2, patient.value().id)
        .bind(3, std::string_view(start.value()))
        .bind(4, duration)
        .bind(5, std::string_view(modality))
        .bind(6, std::string_view(motive))
        .bind(7, std::string_view(s))
        .bind(8, std::string_view(paid ? "paid" : "unpaid"))
        .bind(9, tariff_id)
        .bind(10, std::string_view(ctx.timestamp));
    // SQLite keeps bindings across a reset, so NULL is bound explicitly; otherwise the agenda of
    // an earlier row could be stored.
    if (row.agenda.empty()) {
      st.bind_null(11);
    } else {
      st.bind(11, std::string_view(row.agenda));
    }
    st.step();
    st.reset();
    // Read before the mapping is written, since another insert on this connection would change the
    // value.
    session_id = conn.last_insert_rowid();
  } catch (const db::SqlError& e) {
    return row_error(std::string("Session insert error: ") + e.what());
  }
  // If this fails, the row error also rolls back the session just inserted, so no session stays
  // without the mapping that stops a second import.
  auto link = insert_external_mapping(conn, std::to_string(session_id), key, "doctolib", "session", ctx.timestamp);
  if (!link) return row_error("Session insert error: " + link.error().display());
  return {Outcome::Inserted, {}, patient.value().id};
}

// Only each touched patient's first session (by start text, then id) stays "new_patient".
void fix_motives(db::Connection& conn, const std::set<std::int64_t>& touched, const std::string& timestamp) {
  // Builds a JSON array such as [3,7,12], so one bound parameter carries any number of patients.
  std::string ids = "[";
  for (const auto id : touched) {
    if (ids.size() > 1) ids += ",";
    ids += std::to_string(id);
  }
  ids += "]";
  // Every session of these patients is reset first, including those from before this import, then
  // the earliest is promoted. If an import adds a January session before an existing March one,
  // March becomes "follow_up". The order matters: run last, this update would erase the promotion.
  auto all = conn.prepare(
      "UPDATE session SET motive = 'follow_up', updated_at = ?1 "
      "WHERE patient_id IN (SELECT value FROM json_each(?2))");
  all.bind(1, std::string_view(timestamp)).bind(2, std::string_view(ids));
  all.step();
  auto first = conn.prepare(
      "UPDATE session SET motive = 'new_patient', updated_at = ?1 WHERE id IN ("
      "SELECT (SELECT s.id FROM session s WHERE s.patient_id = p.value ORDER BY s.date_start, s.id LIMIT 1) "
      "FROM json_each(?2) p)");
  first.bind(1, std::string_view(timestamp)).bind(2, std::string_view(ids));
  first.step();
}

}  // namespace

ResolutionTable build_resolution_table(const std::vector<tolvarek_types::DoctolibPatientResolution>& resolutions) {
  ResolutionTable table;
  for (const auto& r : resolutions) {
    table[r.csv_patient_id] = ResolutionEntry{r.action, r.existing_patient_id, r.data_source, r.merge_kind};
  }
  return table;
}

Checked<DoctolibImportOutput> execute_doctolib_import(db::Connection& conn, const std::vector<DoctolibCsvRow>& rows,
                                                      const DoctolibImportOptions& options,
                                                      const ResolutionTable& resolutions) {
  // Declared outside the transaction's scope, so the lock is still held while the transaction
  // commits or rolls back.
  const std::lock_guard<std::mutex> serial(imports::import_lock());
  // Read once, so that all rows are judged against the same instant even if the import runs past a
  // session's start.
  const domain::LocalDateTime now = practice_now(options.clock ? *options.clock : domain::system_clock());
  ImportContext ctx{conn, options, resolutions, utc_timestamp(), {}, 0, {}};
  auto per_patient = rows_per_patient(rows);

  DoctolibImportOutput out;
  out.total_rows = rows.size();
  std::set<std::int64_t> touched;
  try {
    // Immediate takes the write lock before the conflict scan, so no other connection can change
    // the patients between the scan and the merges that rely on it.
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    // The merge targets are checked against the import's own scan, inside the transaction.
    auto conflicts = detect_patient_conflicts(conn, rows);
    if (!conflicts) return conflicts.take_error();
    for (const auto& c : conflicts.value()) ctx.merge_pairs.insert({c.csv_patient_id, c.existing_patient_id});

    for (const auto& row : rows) {
      conn.exec("SAVEPOINT import_row");
      // Remembered because a rollback can remove a patient this row created. If the row fails, a
      // cache entry it added is dropped, so the patient's next row resolves again; an entry from
      // an earlier row stays valid and is kept.
      const bool cached_before = ctx.cache.contains(row.patient_id);
      const std::uint64_t created_before = ctx.patients_created;
      const auto count = row.patient_id.empty() ? 0 : per_patient[row.patient_id];
      RowResult result = import_row(ctx, row, count, now);
      if (result.outcome == Outcome::Error) {
        // The row's writes go, and with them what the call remembered of them.
        conn.exec("ROLLBACK TO import_row");
        if (!cached_before) ctx.cache.erase(row.patient_id);
        ctx.patients_created = created_before;
        out.errors.push_back(DoctolibImportRowError{row.row_num, std::move(result.reason),
                                                    row.first_name + " " + row.last_name, row.date});
      } else if (result.outcome != Outcome::Inserted) {
        // The total of all skips; the next two counters are subsets of it, and the remainder are
        // rows skipped by the "skip" option.
        ++out.skipped_rows;
        if (result.outcome == Outcome::AlreadyImported) ++out.already_imported_rows;
        if (result.outcome == Outcome::DeletedInApp) ++out.deleted_rows;
      } else {
        ++out.inserted_rows;
        touched.insert(*result.touched_patient);
      }
      // Needed after an error too: ROLLBACK TO undoes the writes but leaves the savepoint open.
      conn.exec("RELEASE import_row");
    }
    if (!touched.empty()) {
      try {
        fix_motives(conn, touched, ctx.timestamp);
      } catch (const db::SqlError& e) {
        // Returning before the commit discards the inserted rows as well. The inner catch exists
        // to give this failure its own message.
        return ServiceError(ServiceError::Kind::Database, std::string("Motive fixup error: ") + e.what());
      }
    }
    tx.commit();
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  out.error_rows = out.errors.size();
  // Patients from rolled-back rows are already out of this count. The inserted, skipped and error
  // rows add up to total_rows.
  out.patients_created = ctx.patients_created;
  return out;
}

Checked<DoctolibImportOutput> doctolib_import_csv_internal(db::Connection& conn, std::string_view csv_content,
                                                           const DoctolibImportOptions& options,
                                                           const ResolutionTable& resolutions) {
  // Parsing comes before the lock and the transaction, so an unreadable file touches neither.
  auto parsed = parse_doctolib_csv(csv_content);
  if (!parsed) return parsed.take_error();
  return execute_doctolib_import(conn, parsed.value().rows, options, resolutions);
}

}  // namespace tolvarek_desktop::services::doctolib_import

#include "services/pooled_query.h"

namespace tolvarek_desktop::services::doctolib_import {

// The task owns the text, options and table by move. options.clock stays a plain pointer, so a
// clock passed in must outlive the task.
Checked<DoctolibImportOutput> doctolib_import_csv(const db::Database& db, std::string csv_content,
                                                  DoctolibImportOptions options, ResolutionTable resolutions) {
  return with_connection<DoctolibImportOutput>(
      "doctolib_import_csv.join", db,
      [csv = std::move(csv_content), options = std::move(options), table = std::move(resolutions)](
          db::Connection& conn) { return doctolib_import_csv_internal(conn, csv, options, table); });
}

Checked<std::vector<tolvarek_types::PatientMergeEvent>> list_patient_merge_events(const db::Database& db,
                                                                                  std::int64_t patient_id) {
  // The inner call is qualified because the plain name would find this wrapper first.
  return with_connection<std::vector<tolvarek_types::PatientMergeEvent>>(
      "list_patient_merge_events.join", db,
      [patient_id](db::Connection& conn) { return services::list_patient_merge_events(conn, patient_id); });
}

}  // namespace tolvarek_desktop::services::doctolib_import
