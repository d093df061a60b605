/*
 * Stores and reads concepts and their mentions over SQL. Each public function packs its arguments
 * into a lambda for with_connection_text, which supplies the connection. Rows are written look-up
 * first: the identity is searched and a row inserted only when none matches, so repeating an
 * upsert returns what is stored. Mentions pass refused_reference before that look-up. The batch
 * function chains the same helpers, feeding each concept's stored id to its mentions.
 */
#include "services/concepts/concept_service.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "crypto/uuid.h"
#include "database/record_rows.h"
#include "services/pooled_query.h"
#include "services/sessions/entry.h"

namespace tolvarek_desktop::services::concepts {

namespace {

using tolvarek_types::Concept;
using tolvarek_types::ConceptMention;
using tolvarek_types::ConceptMentionWithContext;
using tolvarek_types::MentionInput;

// Same fields in the same order as the Concept built by hand after an insert; change both
// together. The prefix obliges a query to alias the table as c.
constexpr const char* kConceptColumns = "c.id, c.type, c.patient_id, c.label, c.normalized, c.created_at";
// Unprefixed, so usable only where concept_mention is read alone; a join with another table that
// has an id would make the names ambiguous.
constexpr const char* kMentionColumns =
    "id, note_id, chunk_id, concept_id, from_pos, to_pos, source, confidence, created_at";

std::string now_text() { return sessions::session_timestamp(std::chrono::system_clock::now()); }

// An absent confidence is stored as NULL, which keeps it distinct from a confidence of 0.
void bind_optional(db::Statement& st, int index, const std::optional<double>& value) {
  if (value) st.bind(index, *value);
  else st.bind_null(index);
}

// Identity is type, normalized text and patient. The label is no part of it: a key with a new
// label but a known normalized text gets the stored row back, old label included.
Concept find_or_create_concept(db::Connection& conn, const ConceptKey& key, const std::string& created_at) {
  // In SQL NULL = NULL is not true, so a key without a patient needs its own branch; it matches
  // only rows without a patient.
  auto find = conn.prepare(std::string("SELECT ") + kConceptColumns +
                           " FROM concept c WHERE c.type = ?1 AND c.normalized = ?2 AND "
                           "((?3 IS NULL AND c.patient_id IS NULL) OR c.patient_id = ?3)");
  find.bind(1, std::string_view(key.type));
  find.bind(2, std::string_view(key.normalized));
  sessions::bind_optional(find, 3, key.patient_id);
  if (find.step()) return db::read_record<Concept>(find);

  auto insert = conn.prepare(
      "INSERT INTO concept (legacy_id, type, patient_id, label, normalized, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6)");
  insert.bind(1, crypto::random_uuid_v4());
  insert.bind(2, std::string_view(key.type));
  sessions::bind_optional(insert, 3, key.patient_id);
  insert.bind(4, std::string_view(key.label));
  insert.bind(5, std::string_view(key.normalized));
  insert.bind(6, std::string_view(created_at));
  insert.step();
  // Built from the key instead of being read back. The id is the new rowid as decimal text, not
  // the UUID in legacy_id, and must be fetched before another insert on this connection.
  return Concept{
      std::to_string(conn.last_insert_rowid()), key.type, key.patient_id, key.label, key.normalized, created_at};
}

// Concept writes answer any caller, so a mention may not tie a concept to a chunk of another note,
// nor a person to a note of another patient. Ids that name no row are left to the foreign keys.
std::optional<std::string> refused_reference(db::Connection& conn, const std::string& concept_id,
                                             const std::string& note_id, const std::optional<std::string>& chunk_id) {
  if (chunk_id) {
    // A returned row means refusal. IS NOT also counts a NULL note_id as different, where <> would
    // yield NULL and let the chunk through.
    auto chunk = conn.prepare("SELECT 1 FROM note_chunk WHERE id = ?1 AND note_id IS NOT ?2");
    chunk.bind(1, std::string_view(*chunk_id));
    chunk.bind(2, std::string_view(note_id));
    if (chunk.step()) return std::string("chunk does not belong to the note");
  }
  // The two rows are tied only by the parameters, so a result needs both to exist and their
  // patients to differ: a person of patient 7 in a note of patient 9 is refused. Themes and tags
  // may be mentioned in any patient's note.
  auto person = conn.prepare(
      "SELECT 1 FROM concept c JOIN session_note n ON n.id = ?2 "
      "WHERE c.id = ?1 AND c.type = 'person' AND n.patient_id IS NOT c.patient_id");
  person.bind(1, std::string_view(concept_id));
  person.bind(2, std::string_view(note_id));
  if (person.step()) return std::string("note does not belong to the concept's patient");
  return std::nullopt;
}

// Positions and confidence are not part of a mention's identity. With 10 to 15 stored, the same
// concept, chunk and source at 40 to 45 finds that first row, and the new positions are not saved.
std::optional<ConceptMention> find_mention(db::Connection& conn, const std::string& note_id,
                                           const std::optional<std::string>& chunk_id, const std::string& concept_id,
                                           const std::string& source) {
  auto find = conn.prepare(std::string("SELECT ") + kMentionColumns +
                           " FROM concept_mention WHERE note_id = ?1 AND concept_id = ?2 AND source = ?3 AND "
                           "((?4 IS NULL AND chunk_id IS NULL) OR chunk_id = ?4)");
  find.bind(1, std::string_view(note_id));
  find.bind(2, std::string_view(concept_id));
  find.bind(3, std::string_view(source));
  sessions::bind_optional(find, 4, chunk_id);
  if (!find.step()) return std::nullopt;
  return db::read_record<ConceptMention>(find);
}

// The note comes as its own argument because a batch imposes one; mention.note_id is not read
// here.
ConceptMention insert_mention(db::Connection& conn, const std::string& note_id, const MentionInput& mention,
                              const std::string& concept_id, const std::string& source, const std::string& created_at) {
  auto insert = conn.prepare(
      "INSERT INTO concept_mention (legacy_id, note_id, chunk_id, concept_id, from_pos, to_pos, source, confidence, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert.bind(1, crypto::random_uuid_v4());
  insert.bind(2, std::string_view(note_id));
  sessions::bind_optional(insert, 3, mention.chunk_id);
  insert.bind(4, std::string_view(concept_id));
  sessions::bind_optional(insert, 5, mention.from_pos);
  sessions::bind_optional(insert, 6, mention.to_pos);
  insert.bind(7, std::string_view(source));
  bind_optional(insert, 8, mention.confidence);
  insert.bind(9, std::string_view(created_at));
  insert.step();
  return ConceptMention{std::to_string(conn.last_insert_rowid()),
                        note_id,
                        mention.chunk_id,
                        concept_id,
                        mention.from_pos,
                        mention.to_pos,
                        source,
                        mention.confidence,
                        created_at};
}

}  // namespace

TextResult<std::vector<Concept>> list_patient_concepts(const db::Database& db, const std::string& patient_id) {
  using Out = std::vector<Concept>;
  return with_connection_text<Out>(db, [patient_id](db::Connection& conn) -> TextResult<Out> {
    // Person concepts are listed even without a mention. For themes and tags EXISTS only asks
    // whether a live note mentions them, so five such notes still give one row.
    auto st = conn.prepare(std::string("SELECT DISTINCT ") + kConceptColumns +
                           " FROM concept c WHERE (c.type = 'person' AND c.patient_id = ?1) "
                           "OR (c.type IN ('theme', 'tag') AND EXISTS (SELECT 1 FROM concept_mention cm "
                           "JOIN session_note n ON n.id = cm.note_id WHERE cm.concept_id = c.id "
                           "AND n.patient_id = ?1 AND n.deleted_at IS NULL)) "
                           "ORDER BY c.label");
    st.bind(1, std::string_view(patient_id));
    return db::read_records<Concept>(st);
  });
}

TextResult<std::vector<ConceptMentionWithContext>> get_concept_mentions(const db::Database& db,
                                                                        const std::string& patient_id,
                                                                        const std::string& concept_id,
                                                                        std::optional<std::uint32_t> limit) {
  using Out = std::vector<ConceptMentionWithContext>;
  // No limit gives 50, 500 is cut to 200, and 0 stays 0, which returns no rows. Being unsigned,
  // the value can't be negative, which SQLite would take as no limit.
  const std::uint32_t rows = limit ? std::min(*limit, kMaxMentionLimit) : kDefaultMentionLimit;
  return with_connection_text<Out>(db, [patient_id, concept_id, rows](db::Connection& conn) -> TextResult<Out> {
    // A theme can be shared between patients, so the patient filter on the note keeps other
    // patients' text out. The LEFT JOIN keeps mentions without a chunk, whose snippet then comes
    // from the note.
    auto st = conn.prepare(
        "SELECT cm.id AS mention_id, cm.note_id, cm.chunk_id, cm.from_pos, cm.to_pos, cm.source, cm.confidence, "
        "n.session_date, CASE WHEN ch.id IS NOT NULL THEN SUBSTR(ch.text_plain, 1, 120) "
        "ELSE SUBSTR(n.content_raw, 1, 120) END AS note_snippet "
        "FROM concept_mention cm JOIN session_note n ON n.id = cm.note_id "
        "LEFT JOIN note_chunk ch ON ch.id = cm.chunk_id "
        "WHERE cm.concept_id = ?1 AND n.patient_id = ?2 AND n.deleted_at IS NULL "
        "ORDER BY n.session_date DESC LIMIT ?3");
    st.bind(1, std::string_view(concept_id));
    st.bind(2, std::string_view(patient_id));
    st.bind(3, static_cast<std::int64_t>(rows));
    return db::read_records<ConceptMentionWithContext>(st);
  });
}

TextResult<void> delete_concept_mention(const db::Database& db, const std::string& mention_id) {
  return with_connection_text<void>(db, [mention_id](db::Connection& conn) -> TextResult<void> {
    auto st = conn.prepare("DELETE FROM concept_mention WHERE id = ?1");
    st.bind(1, std::string_view(mention_id));
    st.step();
    return {};
  });
}

// The key is used as it stands; checking it is the caller's part, whereas the batch runs
// check_concept itself.
TextResult<Concept> upsert_concept(const db::Database& db, ConceptKey key) {
  return with_connection_text<Concept>(db, [key = std::move(key)](db::Connection& conn) -> TextResult<Concept> {
    return find_or_create_concept(conn, key, now_text());
  });
}

TextResult<ConceptMention> create_concept_mention(const db::Database& db, const std::string& concept_id,
                                                  MentionInput mention, std::string source) {
  return with_connection_text<ConceptMention>(
      db,
      [concept_id, mention = std::move(mention),
       source = std::move(source)](db::Connection& conn) -> TextResult<ConceptMention> {
        const std::string created_at = now_text();
        // Comes before the look-up, so a mention already stored is also refused if its note and
        // concept no longer agree.
        if (auto refused = refused_reference(conn, concept_id, mention.note_id, mention.chunk_id)) return *refused;
        if (auto found = find_mention(conn, mention.note_id, mention.chunk_id, concept_id, source)) return *found;
        return insert_mention(conn, mention.note_id, mention, concept_id, source, created_at);
      });
}

TextResult<std::vector<Concept>> upsert_concept_and_mentions(const db::Database& db,
                                                             tolvarek_types::UpsertConceptAndMentionsInput input) {
  using Out = std::vector<Concept>;
  return with_connection_text<Out>(db, [input = std::move(input)](db::Connection& conn) -> TextResult<Out> {
    // Taken once, so all rows created by the batch carry the same time.
    const std::string created_at = now_text();
    Out out;
    for (const auto& entry : input.concepts) {
      auto key = check_concept(entry.concept_type, entry.label, entry.patient_id);
      if (!key) return key.error();
      Concept concept_row = find_or_create_concept(conn, key.value(), created_at);
      for (const MentionInput& mention : entry.mentions) {
        auto source = validate_source(mention.source);
        if (!source) return source.error();
        // Every mention of the batch lies in the batch's note, whatever its own note_id says.
        if (auto refused = refused_reference(conn, concept_row.id, input.note_id, mention.chunk_id)) return *refused;
        // A mention already stored is passed over, so sending the same batch again adds no rows.
        if (find_mention(conn, input.note_id, mention.chunk_id, concept_row.id, source.value().text)) continue;
        insert_mention(conn, input.note_id, mention, concept_row.id, source.value().text, created_at);
      }
      // One result per input entry: two entries of the same identity return the same concept
      // twice.
      out.push_back(std::move(concept_row));
    }
    return out;
  });
}

}  // namespace tolvarek_desktop::services::concepts
