/*
 * Pairs the patients of a Doctolib export with patients already stored, then counts what an import
 * would do with each row. scan_doctolib_csv parses the text, hands the rows to
 * detect_patient_conflicts, and walks the same rows again for the figures. The pairing looks first
 * for a stored mapping of the export's patient id and turns to Namesakes only when there is none.
 * SQL failures inside the two loops are caught there and come back as error values.
 * doctolib_scan_csv wraps the whole scan for callers that hold a Database and want a text on
 * failure.
 */
#include "services/imports/doctolib/doctolib_scan.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "database/row_reads.h"
#include "domain/text.h"
#include "services/imports/doctolib/doctolib_rows.h"
#include "services/patients/entry.h"

namespace tolvarek_desktop::services::doctolib_import {

namespace {

namespace text = domain::text;
using tolvarek_types::DoctolibPatientConflict;

// A NULL name is read as an empty string, while birth date, email and phone keep NULL apart from a
// value, because the comparisons below treat a missing value as no disagreement.
struct StoredPatient {
  std::int64_t id = 0;
  std::string first_name, last_name;
  std::optional<std::string> birth_date, email, phone;
};

std::optional<std::string> opt_text(const db::Statement& st, int col) {
  if (st.column_is_null(col)) return std::nullopt;
  return st.column_text(col);
}

// A row of the patient columns below, read by name.
StoredPatient read_patient(const db::Statement& st) {
  const auto [id, first_name, last_name, birth_date, email, phone] =
      db::column_indexes(st, "id", "first_name", "last_name", "birth_date", "email", "phone");
  StoredPatient p;
  p.id = st.column_int64(id);
  p.first_name = st.column_is_null(first_name) ? std::string() : st.column_text(first_name);
  p.last_name = st.column_is_null(last_name) ? std::string() : st.column_text(last_name);
  p.birth_date = opt_text(st, birth_date);
  p.email = opt_text(st, email);
  p.phone = opt_text(st, phone);
  return p;
}

// True only when both sides have a value and the trimmed values differ, so a missing email or
// phone is never a conflict. With fold_case "ABC " equals "abc"; without it they differ. Phones
// are compared as text: "06 12" and "0612" count as different.
bool both_differ(const std::optional<std::string>& a, const std::optional<std::string>& b, bool fold_case) {
  if (!a || !b) return false;
  if (fold_case) return text::to_lower(text::trim(*a)) != text::to_lower(text::trim(*b));
  return text::trim(*a) != text::trim(*b);
}

// The separator keeps the boundary between the names: without it "Ann" + "Abel" and "Anna" + "Bel"
// would share the key "annabel".
std::string name_key(std::string_view first, std::string_view last) {
  return text::to_lower(first) + '\x1f' + text::to_lower(last);
}

// Live patients by folded first and last name; filled on the first namesake look-up of a scan.
class Namesakes {
 public:
  explicit Namesakes(db::Connection& conn) : conn_(conn) {}
  // Returns nullptr when no live patient has the key. The pointer leads into by_name_, so it must
  // not outlive this object. The table is read once, so patients changed after the first look-up
  // are not noticed.
  const std::vector<StoredPatient>* find(const std::string& key) {
    if (!loaded_) load();
    auto it = by_name_.find(key);
    return it == by_name_.end() ? nullptr : &it->second;
  }

 private:
  void load() {
    // Ordering by id fixes the order of namesakes under one key, and with it the order of their
    // entries in the result.
    auto st = conn_.prepare(
        "SELECT id, first_name, last_name, birth_date, email, phone FROM patient WHERE deleted_at IS NULL ORDER BY id");
    while (st.step()) {
      auto p = read_patient(st);
      by_name_[name_key(p.first_name, p.last_name)].push_back(std::move(p));
    }
    loaded_ = true;
  }
  db::Connection& conn_;
  bool loaded_ = false;
  std::map<std::string, std::vector<StoredPatient>> by_name_;
};

// Gives nothing for an unknown id, a deleted patient and an SQL failure alike. Elsewhere in the
// scan an SQL failure ends the whole call.
std::optional<StoredPatient> live_patient(db::Connection& conn, std::int64_t id) {
  try {
    auto st = conn.prepare(
        "SELECT id, first_name, last_name, birth_date, email, phone FROM patient WHERE id = ?1 AND deleted_at IS NULL");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_patient(st);
  } catch (const db::SqlError&) {
    return std::nullopt;  // an unreadable linked patient only loses its entry
  }
}

// Fills in both sides of the pair but sets none of the flags; has_data_conflict,
// matched_by_doctolib_id and auto_merge are left to the two callers.
DoctolibPatientConflict make_entry(const DoctolibCsvRow& row, const std::string& first, const std::string& last,
                                   const std::optional<std::string>& birth, const StoredPatient& p) {
  DoctolibPatientConflict c;
  c.csv_patient_id = row.patient_id;
  c.csv_first_name = first;
  c.csv_last_name = last;
  c.csv_birth_date = birth;
  c.csv_email = row.email;
  c.csv_phone = row.phone;
  c.existing_patient_id = p.id;
  c.existing_first_name = p.first_name;
  c.existing_last_name = p.last_name;
  c.existing_birth_date = p.birth_date;
  c.existing_email = p.email;
  c.existing_phone = p.phone;
  return c;
}

}  // namespace

Checked<std::vector<DoctolibPatientConflict>> detect_patient_conflicts(db::Connection& conn,
                                                                       std::span<const DoctolibCsvRow> rows) {
  std::vector<DoctolibPatientConflict> out;
  std::set<std::string, std::less<>> seen;
  Namesakes namesakes(conn);
  try {
    for (const auto& row : rows) {
      // insert both tests and records the id, so an export patient is judged by its first row
      // alone; differing data in later rows are not compared. Rows without an id are passed over.
      if (row.patient_id.empty() || !seen.insert(row.patient_id).second) continue;
      // The names are normalised just as row_patient does for the import, so the comparison uses
      // the spelling that would be stored.
      const std::string first = normalize_patient_first_name(row.first_name);
      const std::string last = text::to_upper(text::trim(row.last_name));
      const auto birth = parse_doctolib_birth_date(row.birth_date);

      auto link = find_external_mapping(conn, "doctolib", "patient", row.patient_id);
      if (!link) return link.take_error();
      // A mapping settles the matter: each path through this branch ends in continue, so a linked
      // patient is never also offered as a namesake, even when the linked record is deleted or its
      // local id is unusable.
      if (link.value()) {
        const auto id = mapped_local_id(link.value()->local_id);
        if (!id) continue;
        const auto p = live_patient(conn, *id);
        if (!p) continue;
        const bool names_differ = text::to_lower(first) != text::to_lower(p->first_name) ||
                                  text::to_lower(last) != text::to_lower(p->last_name);
        const bool birth_differs = birth && p->birth_date && *birth != *p->birth_date;
        if (names_differ || birth_differs || both_differ(row.email, p->email, true) ||
            both_differ(row.phone, p->phone, false)) {
          auto c = make_entry(row, first, last, birth, *p);
          c.has_data_conflict = true;
          c.matched_by_doctolib_id = true;
          out.push_back(std::move(c));
        }
        continue;
      }

      const auto* candidates = namesakes.find(name_key(first, last));
      if (!candidates) continue;
      for (const auto& p : *candidates) {
        // Only two known, different birth dates rule a namesake out. With 1980-05-02 in the row, a
        // stored 1980-05-03 is skipped, while a stored NULL still gives an entry.
        if (birth && p.birth_date && *birth != *p.birth_date) continue;
        auto c = make_entry(row, first, last, birth, p);
        c.has_data_conflict = both_differ(row.email, p.email, true) || both_differ(row.phone, p.phone, false);
        // Dates known on both sides are equal here, as the check above skipped unequal ones. A
        // date missing on either side leaves the pair without auto_merge.
        c.auto_merge = birth && p.birth_date && !c.has_data_conflict;
        out.push_back(std::move(c));
      }
    }
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  return out;
}

Checked<tolvarek_types::DoctolibScanOutput> scan_doctolib_csv(db::Connection& conn, std::string_view csv_content,
                                                              const domain::Clock& clock) {
  auto parsed = parse_doctolib_csv(csv_content, clock);
  if (!parsed) return parsed.take_error();
  const auto& rows = parsed.value().rows;
  auto conflicts = detect_patient_conflicts(conn, rows);
  if (!conflicts) return conflicts.take_error();
  tolvarek_types::DoctolibScanOutput out;
  out.total_rows = parsed.value().total_rows;
  // Only the agendas are moved out; rows still refers into parsed and is read by the loop below.
  out.agendas = std::move(parsed.value().agendas);
  out.conflicts = std::move(conflicts.value());
  // Every row in exactly one figure, by the import's own checks in the import's order.
  const auto now = practice_now(clock);
  const auto per_patient = rows_per_patient(rows);
  // Kept outside the loop so that a statement placed in it by find_prior_import lasts from one row
  // to the next.
  std::optional<db::Statement> session_exists;
  std::set<std::string, std::less<>> keys;  // a key met twice in the file is imported once
  try {
    for (const auto& row : rows) {
      // An empty id gets 0 without a look-up, since at() throws on a key that is absent.
      const auto count = row.patient_id.empty() ? 0 : per_patient.at(row.patient_id);
      if (auto why = row_refusal(row, count, now)) {
        out.errors.push_back({row.row_num, std::move(*why), row.first_name + " " + row.last_name, row.date});
        continue;
      }
      // value() needs a date and time that parse, so this line has to stay behind the refusal
      // check.
      const std::string key = session_key(row, parse_doctolib_datetime(row.date, row.time).value());
      auto prior = find_prior_import(conn, key, session_exists);
      if (!prior) return prior.take_error();
      // The order of the tests decides the figure. Of two rows with the same new key, the first is
      // counted further down and the second here. A deleted session's key met twice gives one
      // deleted row and one already imported.
      if (prior.value().kind == PriorImport::Kind::Present || !keys.insert(key).second) {
        ++out.already_imported_rows;
      } else if (prior.value().kind == PriorImport::Kind::Deleted) {
        ++out.deleted_rows;
      } else if (starts_ahead(row.date, row.time, now)) {
        ++out.future_rows;
      } else if (is_upcoming_statut(row.statut)) {
        ++out.upcoming_rows;
      } else {
        const auto status = map_doctolib_status(row.statut);
        // Whatever is neither "no_show" nor "cancelled" falls into the completed figure.
        ++(status == "no_show" ? out.no_show_rows : status == "cancelled" ? out.cancelled_rows : out.completed_rows);
      }
    }
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  return out;
}

}  // namespace tolvarek_desktop::services::doctolib_import

#include "services/pooled_query.h"

namespace tolvarek_desktop::services::doctolib_import {

TextResult<tolvarek_types::DoctolibScanOutput> doctolib_scan_csv(const db::Database& db, std::string_view csv_content) {
  return with_connection_text<tolvarek_types::DoctolibScanOutput>(
      db, [csv = std::string(csv_content)](db::Connection& conn) -> TextResult<tolvarek_types::DoctolibScanOutput> {
        auto scan = scan_doctolib_csv(conn, csv);
        if (!scan) return scan.error().display();
        return std::move(scan.value());
      });
}

}  // namespace tolvarek_desktop::services::doctolib_import
