/*
 * Turns patient reads and writes into SQLite statements on a connection supplied by the caller,
 * and maps the rows back to records. Insert and update share one binder for the editable fields,
 * and the single-patient reads share one column list. The full list and the name search share one
 * SELECT, whose parameter numbers are fixed: the year range in ?1 and ?2, the search pattern in
 * ?3, the current time in ?4. Year, time and timestamps arrive as ready-made text, so the queries
 * never read the clock themselves.
 */
#include "services/patients/patient_query.h"

#include <cstdio>
#include <ctime>

#include "database/record_rows.h"
#include "database/row_reads.h"
#include "domain/text.h"
#include "services/held_session.h"

namespace tolvarek_desktop::services {

namespace {

using tolvarek_types::Patient;

// Counted in characters, not bytes: 160 accented letters of two bytes each still fit whole.
constexpr std::size_t kSnippetChars = 160;

using db::bind_optional;
using db::optional_text;

// The 18 editable fields, bound from `first` on in the order of the input record.
void bind_editable(db::Statement& st, int first, const tolvarek_types::CreatePatientInput& f) {
  // Takes seventeen consecutive parameters: 3 to 19 when `first` is 3, 1 to 17 when it is 1. The
  // currency is bound by the callers, because its place differs between the two statements. This
  // order must match the column order in both; two swapped text fields would be stored under each
  // other's column without any engine error.
  int i = first;
  st.bind(i++, std::string_view(f.first_name));
  st.bind(i++, std::string_view(f.last_name));
  bind_optional(st, i++, f.preferred_first_name);
  bind_optional(st, i++, f.default_tariff_id);
  st.bind(i++, f.mutuelle_sessions);
  bind_optional(st, i++, f.email);
  bind_optional(st, i++, f.phone);
  bind_optional(st, i++, f.civility);
  bind_optional(st, i++, f.sex);
  bind_optional(st, i++, f.birth_date);
  bind_optional(st, i++, f.address_number);
  bind_optional(st, i++, f.address_type);
  bind_optional(st, i++, f.address_street);
  bind_optional(st, i++, f.address_postal_code);
  bind_optional(st, i++, f.address_city);
  bind_optional(st, i++, f.address_complement);
  bind_optional(st, i++, f.notes);
}

}  // namespace

// Splits the instant into whole seconds and a nanosecond remainder, formats the seconds as UTC,
// then adds the shortest of the three fraction widths that loses nothing.
std::string patient_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(when.time_since_epoch());
  auto secs = duration_cast<seconds>(since);
  auto nanos = (since - secs).count();
  // duration_cast rounds toward zero, so an instant before 1970 leaves a negative remainder. A
  // quarter second before the epoch gives 0 s and -250'000'000 ns; borrowing one second makes it
  // -1 s and 750'000'000 ns, printed as 23:59:59.750 on the day before.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // The reentrant form writes into the local `tm`, so concurrent calls do not share a static
  // buffer.
  gmtime_r(&t, &tm);
  // Sized for any int fields, so no year, however far off, is cut short.
  char head[80];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(head);
  if (nanos != 0) {
    char frac[24];
    // 120'000'000 ns gives ".120", 5'000 ns gives ".000005" and 1'500 ns gives ".000001500". The
    // widest test has to come first, since a whole number of milliseconds is also a whole number
    // of microseconds.
    if (nanos % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    out += frac;
  }
  // "+" sorts before "." and before the digits, so for four-digit years the byte order of these
  // texts is their time order, even between different fraction widths.
  out += "+00:00";
  return out;
}

// Local time matters at the turn of the year: 23:30 UTC on 31 December 2025 already counts as 2026
// on a machine set to UTC+1.
int local_calendar_year(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// Year 987 becomes "0987". A year above 9999 keeps all its digits, and then matches no session in
// the quota queries.
std::string year_text(int year) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", year);
  return buf;
}

// An empty quota column reads as no cover.
const char* const kPatientColumns =
    "id, practitioner_id, first_name, last_name, preferred_first_name, default_tariff_id, "
    "COALESCE(mutuelle_sessions, 0) AS mutuelle_sessions, email, "
    "phone, civility, sex, birth_date, address_number, address_type, address_street, address_postal_code, "
    "address_city, address_complement, notes, tags, expected_currency, created_at, updated_at, deleted_at";

// The deletion test is part of the query, so a caller cannot tell a deleted patient from an
// unknown id.
std::optional<Patient> select_live_patient(db::Connection& conn, std::int64_t id) {
  auto st =
      conn.prepare(std::string("SELECT ") + kPatientColumns + " FROM patient WHERE id = ?1 AND deleted_at IS NULL");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return db::read_record<Patient>(st);
}

Patient select_patient_row(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare(std::string("SELECT ") + kPatientColumns + " FROM patient WHERE id = ?1");
  st.bind(1, id);
  // The caller expects the row to be there, so its absence is thrown as an engine error and not
  // returned as an empty result.
  if (!st.step()) throw db::SqlError::no_rows();
  return db::read_record<Patient>(st);
}

bool tariff_exists(db::Connection& conn, std::int64_t tariff_id) {
  auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM tariff WHERE id = ?1)");
  st.bind(1, tariff_id);
  // SELECT EXISTS yields one row whether or not the tariff is there, so the answer is the column's
  // value and not the presence of a row.
  return st.step() && st.column_int64(0) != 0;
}

std::int64_t insert_patient(db::Connection& conn, const tolvarek_types::CreatePatientInput& f,
                            const std::string& timestamp) {
  auto st = conn.prepare(
      "INSERT INTO patient (legacy_id, practitioner_id, first_name, last_name, preferred_first_name, "
      "default_tariff_id, mutuelle_sessions, email, phone, civility, sex, birth_date, address_number, address_type, "
      "address_street, address_postal_code, address_city, address_complement, notes, tags, expected_currency, "
      "created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
  // Derived from the creation timestamp, for example "patient-2026-01-05T09:30:00.120+00:00".
  const std::string legacy_id = "patient-" + timestamp;
  st.bind(1, std::string_view(legacy_id));
  // Parameter 2 is practitioner_id; a patient inserted here starts without one.
  st.bind_null(2);
  bind_editable(st, 3, f);  // 3..19
  st.bind_null(20);         // tags
  bind_optional(st, 21, f.expected_currency);
  // Creation and update times start equal, and the NULL in 24 (deleted_at) is what makes the row
  // live.
  st.bind(22, std::string_view(timestamp));
  st.bind(23, std::string_view(timestamp));
  st.bind_null(24);
  st.step();
  // The row id belongs to the connection's latest insert, so it must be read before anything else
  // is inserted on this connection.
  return conn.last_insert_rowid();
}

// Each column in the SET list is overwritten, so `f` must hold the complete record and not just
// the changed fields. Tags, practitioner, legacy id and creation time are not in the list and keep
// their values.
bool update_patient_row(db::Connection& conn, std::int64_t id, const tolvarek_types::CreatePatientInput& f,
                        const std::string& timestamp) {
  auto st = conn.prepare(
      "UPDATE patient SET first_name = ?1, last_name = ?2, preferred_first_name = ?3, default_tariff_id = ?4, "
      "mutuelle_sessions = ?5, email = ?6, phone = ?7, civility = ?8, sex = ?9, birth_date = ?10, "
      "address_number = ?11, address_type = ?12, address_street = ?13, address_postal_code = ?14, "
      "address_city = ?15, address_complement = ?16, notes = ?17, expected_currency = ?18, updated_at = ?19 "
      "WHERE id = ?20 AND deleted_at IS NULL");
  bind_editable(st, 1, f);  // 1..17
  bind_optional(st, 18, f.expected_currency);
  st.bind(19, std::string_view(timestamp));
  st.bind(20, id);
  st.step();
  // SQLite counts the rows matched, even if the new values equal the old ones: saving an unchanged
  // form still returns true, and false means that no live row had this id.
  return conn.changes() > 0;
}

// Requiring deleted_at to be NULL protects the first deletion time: a second call matches no row,
// changes nothing and returns false.
bool soft_delete_patient_row(db::Connection& conn, std::int64_t id, const std::string& timestamp) {
  auto st = conn.prepare("UPDATE patient SET deleted_at = ?1, updated_at = ?1 WHERE id = ?2 AND deleted_at IS NULL");
  st.bind(1, std::string_view(timestamp));
  st.bind(2, id);
  st.step();
  return conn.changes() > 0;
}

namespace {

// The sessions of patient p that use up this year's insurer quota: invoiced or paid, and dated in
// the year ?1. A text date is in the year when its first four characters are the year, which is
// the text range [?1, ?2) with ?2 the year whose last character is raised by one; the unary plus
// keeps the column's numeric affinity from turning the bounds into numbers. A date the engine
// stores as a number (the column's DATETIME affinity keeps "20260105" as one) sorts before every
// text, and is matched by its leading digits.
constexpr const char* kQuotaSessions =
    "FROM session s WHERE s.patient_id = p.id AND s.billing_status IN ('invoiced', 'paid') "
    "AND ((+s.date_start >= ?1 AND +s.date_start < ?2) OR (s.date_start < '' AND substr(s.date_start, 1, 4) = ?1))";

// "Now" of the last held session: the lists bind it after their own parameters.
constexpr int kNowParam = 4;

// The list columns, each count a sub-query on the patient's own entries of the session index:
// the count reads the index alone; the last session is the last held one, as on every screen.
const std::string kPatientListSelect =
    std::string(
        "SELECT p.id, p.first_name, p.last_name, p.preferred_first_name, p.default_tariff_id, p.email, "
        "p.phone, p.created_at, (p.portal_patient_id IS NOT NULL) AS has_portal_space, "
        "(SELECT COUNT(*) FROM session s WHERE s.patient_id = p.id) AS session_count, "
        "(SELECT MAX(s.date_start) FROM session s LEFT JOIN tariff t ON t.id = s.tariff_id "
        "WHERE s.patient_id = p.id AND ") +
    held_session_sql(kNowParam) +
    ") AS last_session_date, "
    "MAX(COALESCE(p.mutuelle_sessions, 0) - (SELECT COUNT(*) " +
    kQuotaSessions + "), 0) AS remaining_mutuelle FROM patient p ";
// Appended after the WHERE clause of both lists. Patients with the same first and last name have
// no fixed order between them.
constexpr const char* kPatientListOrder = " ORDER BY p.last_name ASC, p.first_name ASC";

// Binds ?1 and ?2, the year and the end of its text range. A year that is not four characters
// long matches no date, as a four-character prefix never equals it.
void bind_year_range(db::Statement& st, std::string_view year) {
  // "2026" gives the end "2027". "2029" gives "202:", since ":" follows "9" in ASCII; that still
  // sorts after "2029-12-31" and before "2030". With any other length both bounds stay equal,
  // which leaves the range empty.
  std::string end(year);
  if (end.size() == 4) end.back() = static_cast<char>(end.back() + 1);
  st.bind(1, year);
  st.bind(2, std::string_view(end));
}

}  // namespace

std::vector<tolvarek_types::PatientListItem> read_patient_list(db::Statement& st) {
  return db::read_records<tolvarek_types::PatientListItem>(st);
}

std::vector<tolvarek_types::PatientListItem> list_all_patients(db::Connection& conn, std::string_view year,
                                                               std::string_view now) {
  auto st = conn.prepare(kPatientListSelect + "WHERE p.deleted_at IS NULL" + kPatientListOrder);
  bind_year_range(st, year);
  // Parameter 3 is left out on purpose: it belongs to the name search, and the shared SELECT
  // expects the time in 4 for both lists.
  st.bind(kNowParam, now);
  return read_patient_list(st);
}

std::string patient_name_pattern(std::string_view trimmed) {
  // Folding comes before escaping, so the backslashes added below do not go through the folding. A
  // typed "a_b" becomes "%a\_b%", and an empty text becomes "%%", which matches any text that is
  // not NULL.
  const std::string folded = domain::text::normalize_for_search(trimmed);
  std::string pattern = "%";
  pattern.reserve(folded.size() + 2);
  for (char c : folded) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

std::vector<tolvarek_types::PatientListItem> search_patients_by_name(db::Connection& conn, std::string_view pattern,
                                                                     std::string_view year, std::string_view now) {
  // The names are folded by the same function as the pattern, so accents and capitals never
  // decide a match; the joined forms take exactly one space.
  auto st = conn.prepare(kPatientListSelect +
                         "WHERE p.deleted_at IS NULL AND ("
                         "normalize_search(p.first_name) LIKE ?3 ESCAPE '\\' "
                         "OR normalize_search(p.last_name) LIKE ?3 ESCAPE '\\' "
                         "OR normalize_search(COALESCE(p.preferred_first_name, '')) LIKE ?3 ESCAPE '\\' "
                         "OR normalize_search(p.first_name || ' ' || p.last_name) LIKE ?3 ESCAPE '\\' "
                         "OR normalize_search(p.last_name || ' ' || p.first_name) LIKE ?3 ESCAPE '\\')" +
                         kPatientListOrder);
  bind_year_range(st, year);
  // The pattern must come from patient_name_pattern: the SQL folds only the names, so a pattern
  // with raw capitals or accents would miss them.
  st.bind(3, pattern);
  st.bind(kNowParam, now);
  return read_patient_list(st);
}

// The cap applies before the zero test: 25 gives 10, 0 gives 1, and an absent limit gives 5.
std::uint32_t effective_recent_limit(std::optional<std::uint32_t> limit) {
  std::uint32_t n = limit.value_or(5);
  if (n > 10) n = 10;
  if (n == 0) n = 1;
  return n;
}

std::vector<tolvarek_types::RecentPatient> list_recent_patients(db::Connection& conn, std::uint32_t limit,
                                                                std::string_view now) {
  // Built on the first call and reused. The time is parameter 2 here, not kNowParam, because this
  // query has only the limit before it. NULLS LAST keeps patients without a held session in the
  // list, behind the others.
  static const std::string sql =
      "SELECT p.id, p.first_name, p.last_name, (SELECT MAX(s.date_start) FROM session s LEFT JOIN tariff t ON "
      "t.id = s.tariff_id WHERE s.patient_id = p.id AND " +
      held_session_sql(2) +
      ") AS last_session_date, p.preferred_first_name FROM patient p WHERE p.deleted_at IS NULL "
      "ORDER BY last_session_date DESC NULLS LAST, p.last_name ASC LIMIT ?1";
  auto st = conn.prepare(sql);
  // Widening from an unsigned type keeps the value from being negative, which SQLite would take as
  // no limit at all. The range is not checked here; effective_recent_limit does that for the
  // caller.
  st.bind(1, static_cast<std::int64_t>(limit));
  st.bind(2, now);
  return db::read_records<tolvarek_types::RecentPatient>(st);
}

// The session conditions stand in the join and not in WHERE, so a patient with no matching session
// keeps a row and COUNT(s.id) gives 0. With a quota of 4, two billed sessions keep the patient in
// the list, while four remove it through HAVING. The date test repeats the one in kQuotaSessions,
// and the two must change together or the lists will disagree.
std::vector<tolvarek_types::PatientMutuelleItem> list_patients_with_remaining_mutuelle(db::Connection& conn,
                                                                                       std::string_view year) {
  auto st = conn.prepare(
      "SELECT p.id, p.first_name, p.last_name, p.preferred_first_name, p.email, p.mutuelle_sessions, "
      "COUNT(s.id) AS invoiced_this_year FROM patient p LEFT JOIN session s ON s.patient_id = p.id "
      "AND s.billing_status IN ('invoiced', 'paid') AND ((+s.date_start >= ?1 AND +s.date_start < ?2) "
      "OR (s.date_start < '' AND substr(s.date_start, 1, 4) = ?1)) "
      "WHERE p.deleted_at IS NULL AND p.mutuelle_sessions > 0 GROUP BY p.id "
      "HAVING invoiced_this_year < p.mutuelle_sessions ORDER BY p.last_name ASC, p.first_name ASC");
  bind_year_range(st, year);
  // remaining_sessions is not a column of this SELECT, so it is named to the reader and then
  // computed for each row below.
  auto out = db::read_records<tolvarek_types::PatientMutuelleItem>(st, {"remaining_sessions"});
  for (auto& item : out) {
    const std::int64_t remaining = item.mutuelle_sessions - item.invoiced_this_year;
    item.remaining_sessions = remaining < 0 ? 0 : remaining;
  }
  return out;
}

std::optional<std::string> build_note_snippet(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  // Trimming comes first, so leading blanks do not use up the character limit.
  std::string trimmed = domain::text::trim(*note);
  if (trimmed.empty()) return std::nullopt;
  std::size_t pos = 0;
  std::size_t chars = 0;
  while (pos < trimmed.size() && chars < kSnippetChars) {
    // Advances by whole characters, so the cut never falls inside a multi-byte sequence.
    pos += domain::text::first_char_bytes(std::string_view(trimmed).substr(pos));
    ++chars;
  }
  // A note of exactly 160 characters comes back whole; one of 161 is cut to 160 and gets the
  // ellipsis.
  if (pos >= trimmed.size()) return trimmed;
  trimmed.resize(pos);
  trimmed += "\xE2\x80\xA6";  // U+2026
  return trimmed;
}

// Only the exact text "new_patient" counts as a first visit; an absent motive or any other value
// is a follow-up.
std::string map_session_type(const std::optional<std::string>& motive) {
  return motive && *motive == "new_patient" ? "new_patient" : "follow_up";
}

std::optional<std::vector<tolvarek_types::PatientSessionTimelineItem>> patient_session_timeline(
    db::Connection& conn, std::int64_t patient_id) {
  {
    // Checked separately so that the caller can tell an unknown patient (nothing) from one without
    // sessions (an empty list).
    auto st = conn.prepare("SELECT id FROM patient WHERE id = ?1 AND deleted_at IS NULL");
    st.bind(1, patient_id);
    if (!st.step()) return std::nullopt;
  }
  bool has_notes = false;
  {
    // SQLite refuses to prepare a statement that names a missing table, so the table is looked up
    // before choosing the SELECT that joins it.
    auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'session_note')");
    has_notes = st.step() && st.column_int64(0) != 0;
  }
  auto st = conn.prepare(
      has_notes ? "SELECT s.id AS session_id, s.date_start, s.motive, s.status, s.modality, s.payment_status, "
                  "s.duration_min, sn.content_raw AS note_full FROM session s "
                  "LEFT JOIN session_note sn ON sn.session_id = s.id WHERE s.patient_id = ?1 "
                  "ORDER BY s.date_start DESC"
                : "SELECT s.id AS session_id, s.date_start, s.motive, s.status, s.modality, s.payment_status, "
                  "s.duration_min FROM session s WHERE s.patient_id = ?1 ORDER BY s.date_start DESC");
  st.bind(1, patient_id);
  // The session type is the motive's; without the notes table every session reads as without a note.
  const db::RecordReader<tolvarek_types::PatientSessionTimelineItem> reader(
      st, has_notes ? std::initializer_list<std::string_view>{"session_type", "note_snippet"}
                    : std::initializer_list<std::string_view>{"session_type", "note_snippet", "note_full"});
  const int motive = st.column_index("motive");
  std::vector<tolvarek_types::PatientSessionTimelineItem> out;
  while (st.step()) {
    auto item = reader.read(st);
    item.session_type = map_session_type(optional_text(st, motive));
    // Must follow the read, which fills note_full; the item carries both the full note and its
    // snippet.
    item.note_snippet = build_note_snippet(item.note_full);
    out.push_back(std::move(item));
  }
  return out;
}

Checked<bool> select_patient_has_portal_space(db::Connection& conn, std::int64_t patient_id) {
  try {
    auto st = conn.prepare("SELECT portal_patient_id IS NOT NULL FROM patient WHERE id = ?1 AND deleted_at IS NULL");
    st.bind(1, patient_id);
    // No row gives the same answer as a patient without a portal space. Engine errors are
    // converted here, so callers get a Checked result and no db::SqlError.
    if (!st.step()) return false;
    return st.column_int64(0) != 0;
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
}

}  // namespace tolvarek_desktop::services
