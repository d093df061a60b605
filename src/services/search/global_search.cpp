/*
 * Runs the queries behind the global search and joins their results. search_global_lexical matches
 * patient names against a folded LIKE pattern, takes note passages from the full-text index or a
 * LIKE scan, then adds preferred first names. semantic_search_notes turns vector hits into the
 * same NoteHit form, so that merge_semantic_hits can join both lists by chunk id. The index and
 * the vectors can lag behind the vault, so their hits are looked up there again before they are
 * answered.
 */
#include "services/search/global_search.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "database/row_reads.h"
#include "domain/markup_text.h"
#include "domain/text.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/search/search_query.h"

namespace tolvarek_desktop::services {

using tolvarek_types::NoteHit;
using tolvarek_types::PatientHit;
using tolvarek_types::SearchGlobalResult;

namespace {

// Names fold further than accents and case here, as the interface's pickers fold them: an
// apostrophe is dropped ("obrien" finds "O'Brien"), a hyphen reads as a blank ("jean pierre"
// finds "Jean-Pierre"), and the ligatures are spelt out, so that "Œhmichen" is found by "oe" and
// sorts among the names in "Oe".
constexpr std::pair<std::string_view, std::string_view> kNameMarks[] = {
    {"'", ""},       {"\u2019", ""},  {"\u02bc", ""},   {"-", " "},
    {"\u2010", " "}, {"\u2011", " "}, {"\u0153", "oe"}, {"\u00e6", "ae"},
};

// The SQL of a name folded: normalize_search, then the marks above.
std::string folded_name_sql(std::string_view column) {
  // normalize_search has to be the innermost call: kNameMarks lists its ligatures in lower case
  // only, so case must be folded before the replacements look for them.
  std::string sql = "normalize_search(" + std::string(column) + ")";
  for (const auto& [from, to] : kNameMarks) {
    // The mark becomes an SQL literal, where a single quote must be doubled: the apostrophe's
    // entry ends up as replace(..., '''', '').
    std::string quoted_from(from);
    domain::text::replace_all(quoted_from, "'", "''");
    sql = "replace(" + sql + ", '" + quoted_from + "', '" + std::string(to) + "')";
  }
  return sql;
}

// The typed pattern folded the same way (it went through normalize_search already).
std::string folded_name_pattern(std::string pattern) {
  // Column and pattern must go through the same table, or names with these marks would stop
  // matching. No mark is a percent sign, an underscore or a backslash, so LIKE wildcards and their
  // escapes stay as they were.
  for (const auto& [from, to] : kNameMarks) domain::text::replace_all(pattern, from, to);
  return pattern;
}

// Compares one pattern with five folded forms: first, last and preferred name, and the full name
// in both orders, so that a text spanning both names can match whichever comes first.
std::vector<PatientHit> matching_patients(db::Connection& conn, const std::string& typed) {
  // Built once, on the first call, since the nested replacements make it long. LIMIT 10 is
  // kPatientHitLimit written out, so the two must change together.
  static const std::string sql =
      "SELECT id AS patient_id, first_name, last_name, preferred_first_name FROM patient p "
      "WHERE p.deleted_at IS NULL AND (" +
      folded_name_sql("p.first_name") + " LIKE ?1 ESCAPE '\\' OR " + folded_name_sql("p.last_name") +
      " LIKE ?1 ESCAPE '\\' OR " + folded_name_sql("COALESCE(p.preferred_first_name, '')") +
      " LIKE ?1 ESCAPE '\\' OR " + folded_name_sql("p.first_name || ' ' || p.last_name") + " LIKE ?1 ESCAPE '\\' OR " +
      folded_name_sql("p.last_name || ' ' || p.first_name") + " LIKE ?1 ESCAPE '\\') ORDER BY " +
      folded_name_sql("p.last_name") + " ASC, " + folded_name_sql("p.first_name") + " ASC, p.id ASC LIMIT 10";
  auto st = conn.prepare(sql);
  const std::string pattern = folded_name_pattern(typed);
  st.bind(1, pattern);
  std::vector<PatientHit> out;
  while (st.step()) {
    PatientHit hit;
    hit.patient_id = st.column_int64(st.column_index("patient_id"));
    hit.first_name = st.column_text(st.column_index("first_name"));
    hit.last_name = st.column_text(st.column_index("last_name"));
    const int preferred = st.column_index("preferred_first_name");
    if (!st.column_is_null(preferred)) hit.preferred_first_name = st.column_text(preferred);
    out.push_back(std::move(hit));
  }
  return out;
}

// The LIKE scan used while the full-text index is not open.
std::vector<NoteHit> like_note_hits(db::Connection& conn, const std::string& pattern) {
  // Every row gets the score 2.0, so the newest session comes first. The score matters later, in
  // merge_semantic_hits, where it puts these rows above purely semantic hits, which reach 1 at
  // distance 0.
  auto st = conn.prepare(
      "SELECT c.text_plain, n.id AS note_id, n.patient_id, p.first_name, p.last_name, s.date_start AS session_date, "
      "c.id AS chunk_id, c.chunk_index, 2.0 AS score FROM note_chunk c JOIN session_note n ON n.id = c.note_id "
      "JOIN session s ON s.id = n.session_id JOIN patient p ON p.id = n.patient_id "
      "WHERE p.deleted_at IS NULL AND n.deleted_at IS NULL AND normalize_search(c.text_plain) LIKE ?1 ESCAPE '\\' "
      "ORDER BY score DESC, s.date_start DESC, p.last_name ASC, p.first_name ASC, c.chunk_index ASC LIMIT 50");
  st.bind(1, pattern);
  std::vector<NoteHit> out;
  while (st.step()) {
    NoteHit hit;
    // The markup goes before the cut, so that the 220 characters are counted on readable text and
    // no tag is cut in half.
    hit.snippet =
        first_chars(domain::text::markup_plain_text(st.column_text(st.column_index("text_plain"))), kNoteSnippetChars);
    hit.note_id = st.column_int64(st.column_index("note_id"));
    hit.patient_id = st.column_int64(st.column_index("patient_id"));
    hit.patient_first_name = st.column_text(st.column_index("first_name"));
    hit.patient_last_name = st.column_text(st.column_index("last_name"));
    hit.session_date = st.column_text(st.column_index("session_date"));
    hit.chunk_id = st.column_int64(st.column_index("chunk_id"));
    hit.chunk_index = st.column_int64(st.column_index("chunk_index"));
    hit.score = st.column_double(st.column_index("score"));
    hit.match_source = "lexical";
    out.push_back(std::move(hit));
  }
  return out;
}

// Session dates of the chunks that still exist, in a live note of a live patient.
std::unordered_map<std::int64_t, std::string> live_chunk_dates(db::Connection& conn,
                                                               const std::vector<std::int64_t>& chunk_ids) {
  // A chunk id missing from this map means that the chunk, its note or its patient is gone;
  // index_note_hits relies on that.
  std::unordered_map<std::int64_t, std::string> out;
  if (chunk_ids.empty()) return out;
  std::string sql =
      "SELECT c.id, s.date_start FROM note_chunk c JOIN session_note n ON n.id = c.note_id "
      "JOIN session s ON s.id = n.session_id JOIN patient p ON p.id = n.patient_id "
      "WHERE n.deleted_at IS NULL AND p.deleted_at IS NULL AND c.id IN (";
  // One placeholder for each id, so three ids give "IN (?,?,?)". The ids are bound below, counted
  // from 1 as SQLite does.
  for (std::size_t i = 0; i < chunk_ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto st = conn.prepare(sql);
  for (std::size_t i = 0; i < chunk_ids.size(); ++i) st.bind(static_cast<int>(i + 1), chunk_ids[i]);
  const auto [id, date_start] = db::column_indexes(st, "id", "date_start");
  // A null date is kept as an empty string, because leaving the row out would make a live chunk
  // look deleted.
  while (st.step())
    out.emplace(st.column_int64(id), st.column_is_null(date_start) ? std::string() : st.column_text(date_start));
  return out;
}

// The index proposes hits and the vault decides which still stand. The limit of 50 applies before
// that check, so dropped hits are not made up for and fewer can come back.
std::vector<NoteHit> index_note_hits(db::Connection& conn, const SearchIndex& index, const std::string& trimmed) {
  auto found = index.search(trimmed, kLexicalHitLimit);
  // Only a refused query is worth a second try with other words; an engine error goes straight to
  // the throw below.
  if (!found && found.error().kind() == SearchIndexError::Kind::QueryParser) {
    // "14:30", "RDV:suivi", an unbalanced quote: ordinary text, searched as plain words.
    found = index.search_expression(plain_words_query(trimmed), kLexicalHitLimit);
  }
  if (!found) throw db::SqlError(1, found.error().display());

  std::vector<std::int64_t> chunk_ids;
  for (const auto& hit : found.value()) chunk_ids.push_back(hit.chunk_id);
  const auto live = live_chunk_dates(conn, chunk_ids);

  std::vector<NoteHit> out;
  // Walks the index's answer and not the map, which has no order, so that the best match stays
  // first.
  for (auto& hit : found.value()) {
    auto date = live.find(hit.chunk_id);
    if (date == live.end()) continue;  // chunk, note or patient gone since it was indexed
    NoteHit note;
    note.note_id = hit.note_id;
    note.patient_id = hit.patient_id;
    note.patient_first_name = std::move(hit.patient_first_name);
    note.patient_last_name = std::move(hit.patient_last_name);
    // Taken from the vault, so a session whose date changed after indexing shows its present one.
    note.session_date = date->second;
    note.chunk_id = hit.chunk_id;
    note.chunk_index = hit.chunk_index;
    note.snippet = std::move(hit.snippet);
    note.score = static_cast<double>(hit.score);
    note.match_source = "lexical";
    out.push_back(std::move(note));
  }
  return out;
}

// The preferred first names of the notes' patients, read from the vault (the full-text index
// keeps the legal names it searches by).
void fill_preferred_first_names(db::Connection& conn, std::vector<NoteHit>& notes) {
  if (notes.empty()) return;
  std::vector<std::int64_t> ids;
  // Several passages can belong to one patient, so each id is asked for once. The linear lookup is
  // enough for the 50 notes at most that the lexical searches return.
  for (const auto& n : notes)
    if (std::find(ids.begin(), ids.end(), n.patient_id) == ids.end()) ids.push_back(n.patient_id);
  std::string sql = "SELECT id, preferred_first_name FROM patient WHERE preferred_first_name IS NOT NULL AND id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto st = conn.prepare(sql);
  for (std::size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 1), ids[i]);
  const auto [id, preferred_first_name] = db::column_indexes(st, "id", "preferred_first_name");
  std::unordered_map<std::int64_t, std::string> preferred;
  while (st.step()) preferred.emplace(st.column_int64(id), st.column_text(preferred_first_name));
  // A patient absent from the map has no preferred name, and the field of those notes stays as it
  // was.
  for (auto& n : notes) {
    auto found = preferred.find(n.patient_id);
    if (found != preferred.end()) n.patient_preferred_first_name = found->second;
  }
}

// Reads a whole decimal number or answers 0: "12" gives 12, while "12a" stops after two characters
// and gives 0. Empty text and numbers out of range make stoll throw, which also ends in 0.
std::int64_t parse_id(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used, 10);
    return used == text.size() ? static_cast<std::int64_t>(v) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

Checked<SearchGlobalResult> search_global_lexical(const db::Database& db, const std::string& trimmed,
                                                  std::shared_ptr<SearchIndex> index) {
  return with_connection<SearchGlobalResult>(
      "search_global_internal", db,
      [pattern = patient_name_pattern(trimmed), trimmed, index](db::Connection& conn) -> Checked<SearchGlobalResult> {
        // The lambda holds its own share of the index, so the index outlives the query even if its
        // owner lets go of it meanwhile.
        SearchGlobalResult result;
        result.patients = matching_patients(conn, pattern);
        // The scan gets the pattern without the name marks folded, because its SQL applies only
        // normalize_search to the note text.
        result.notes = index ? index_note_hits(conn, *index, trimmed) : like_note_hits(conn, pattern);
        fill_preferred_first_names(conn, result.notes);
        return result;
      });
}

Checked<std::vector<NoteHit>> semantic_search_notes(const db::Database& db, const std::vector<VectorSearchHit>& hits) {
  using Notes = std::vector<NoteHit>;
  return with_connection<Notes>("semantic_search_notes", db, [hits](db::Connection& conn) -> Checked<Notes> {
    Notes out;
    // One lookup for each hit, in the order given, so nearest-first input gives nearest-first
    // output.
    for (const auto& hit : hits) {
      if (hit.distance > kMaxSemanticDistance) continue;
      // Vector hits carry the chunk id as text. One that does not parse becomes 0 and goes through
      // the same lookup.
      const std::int64_t chunk_id = parse_id(hit.chunk_id);
      auto st = conn.prepare(
          "SELECT n.id AS note_id, n.patient_id, s.date_start AS session_date, c.text_plain, p.first_name, "
          "p.last_name, p.preferred_first_name FROM note_chunk c JOIN session_note n ON n.id = c.note_id JOIN session "
          "s ON s.id = n.session_id "
          "JOIN patient p ON p.id = n.patient_id WHERE c.id = ?1 AND n.deleted_at IS NULL AND p.deleted_at IS NULL");
      st.bind(1, chunk_id);
      if (!st.step()) continue;
      NoteHit note;
      note.note_id = st.column_int64(st.column_index("note_id"));
      note.patient_id = st.column_int64(st.column_index("patient_id"));
      note.session_date = st.column_text(st.column_index("session_date"));
      note.snippet = first_chars(domain::text::markup_plain_text(st.column_text(st.column_index("text_plain"))),
                                 kNoteSnippetChars);
      note.patient_first_name = st.column_text(st.column_index("first_name"));
      note.patient_last_name = st.column_text(st.column_index("last_name"));
      const int preferred = st.column_index("preferred_first_name");
      if (!st.column_is_null(preferred)) note.patient_preferred_first_name = st.column_text(preferred);
      note.chunk_id = chunk_id;
      // Turns a distance into a score where more is better: 0.25 gives 0.75, and the cut at 0.65
      // leaves nothing below about 0.35.
      note.score = static_cast<double>(1.0F - hit.distance);
      note.match_source = "semantic";
      out.push_back(std::move(note));
    }
    return out;
  });
}

void merge_semantic_hits(std::vector<NoteHit>& notes, std::vector<NoteHit> semantic) {
  // Chunk ids already in the list; the set spares a scan of the notes for each semantic hit that
  // is new.
  std::unordered_set<std::int64_t> seen;
  for (const auto& n : notes) {
    if (n.chunk_id) seen.insert(*n.chunk_id);
  }
  for (auto& s : semantic) {
    const std::int64_t id = s.chunk_id.value_or(0);
    if (seen.count(id) != 0) {
      // A hit without a chunk id was counted as 0 above, but an empty optional does not equal 0,
      // so two such hits do not match each other here and fall through to be appended.
      auto lexical = std::find_if(notes.begin(), notes.end(), [&](const NoteHit& n) { return n.chunk_id == id; });
      if (lexical != notes.end()) {
        lexical->match_source = "hybrid";
        // The mean can lower a lexical score: 2.0 with a semantic 0.8 gives 1.4, which ranks below
        // a purely lexical 2.0.
        lexical->score = 0.5 * lexical->score + 0.5 * s.score;
        continue;
      }
    }
    seen.insert(id);
    notes.push_back(std::move(s));
  }
  // Semantic hits were appended after the lexical ones, so at equal scores the stable sort leaves
  // the lexical hit first.
  std::stable_sort(notes.begin(), notes.end(), [](const NoteHit& a, const NoteHit& b) {
    if (std::isnan(a.score) || std::isnan(b.score)) return false;
    return a.score > b.score;
  });
  // Cut only after sorting, so that the hits lost are the lowest ranked.
  if (notes.size() > kNoteHitLimit) notes.resize(kNoteHitLimit);
}

}  // namespace tolvarek_desktop::services
