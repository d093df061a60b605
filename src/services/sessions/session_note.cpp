/*
 * Checks and saves the single note row of a session together with its chunks. A save normalizes
 * and hashes the text first, then, inside one transaction, reads the session, inserts or rewrites
 * the note, and rebuilds the chunks from the same text. The hash decides whether there is anything
 * to write. The helpers prepare statements on the connection they are given and never commit, so
 * they rely on the transaction opened by save_session_note.
 */
#include "services/sessions/session_note.h"

#include <utility>

#include "database/transaction.h"
#include "domain/text.h"
#include "domain/validation.h"
#include "services/pooled_query.h"
#include "services/sessions/note_chunking.h"
#include "services/sessions/session_date_helpers.h"
#include "services/sessions/session_rows.h"

namespace tolvarek_desktop::services::sessions {

namespace {

constexpr const char* kOperation = "update_session_note";

// Finds the note whether or not it is soft-deleted. A save must see a deleted row too, or it would
// insert a second note for the session instead of reusing the first.
std::optional<std::int64_t> note_id_of_session(db::Connection& conn, std::int64_t session_id) {
  auto st = conn.prepare("SELECT id FROM session_note WHERE session_id = ?1");
  st.bind(1, session_id);
  if (!st.step()) return std::nullopt;
  return st.column_int64(0);
}

// The one timestamp fills both created_at and updated_at through ?7, and also ends the legacy_id:
// session 12 gives "session-note-12-" followed by the timestamp.
void insert_note(db::Connection& conn, std::int64_t session_id, std::int64_t patient_id, std::int64_t session_date,
                 const std::string& text, const std::string& hash, const std::string& timestamp) {
  auto st = conn.prepare(
      "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_rich, "
      "summary_text, summary_rich, content_hash, created_at, updated_at, deleted_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL, NULL, ?6, ?7, ?7, NULL)");
  st.bind(1, "session-note-" + std::to_string(session_id) + "-" + timestamp);
  st.bind(2, session_id);
  st.bind(3, patient_id);
  st.bind(4, session_date);
  st.bind(5, std::string_view(text));
  st.bind(6, std::string_view(hash));
  st.bind(7, std::string_view(timestamp));
  st.step();
}

// Nothing when the row is gone, which compares unequal to any computed hash and so leads to a
// rewrite.
std::optional<std::string> stored_hash(db::Connection& conn, std::int64_t note_id) {
  auto st = conn.prepare("SELECT content_hash FROM session_note WHERE id = ?1");
  st.bind(1, note_id);
  if (!st.step()) return std::nullopt;
  return required_text(st, "content_hash");
}

// Clears deleted_at, so saving a changed text brings a soft-deleted note back. Patient and date
// are copied again from the session, which may have changed since the last save; created_at and
// legacy_id stay as they were.
void rewrite_note(db::Connection& conn, std::int64_t note_id, std::int64_t patient_id, std::int64_t session_date,
                  const std::string& text, const std::string& hash, const std::string& timestamp) {
  auto st = conn.prepare(
      "UPDATE session_note SET content_raw = ?1, content_hash = ?2, patient_id = ?3, session_date = ?4, "
      "deleted_at = NULL, updated_at = ?5 WHERE id = ?6");
  st.bind(1, std::string_view(text));
  st.bind(2, std::string_view(hash));
  st.bind(3, patient_id);
  st.bind(4, session_date);
  st.bind(5, std::string_view(timestamp));
  st.bind(6, note_id);
  st.step();
}

// Old chunks go first because a shorter text may yield fewer of them, and leftovers would keep the
// former content. The new rows also reuse the same legacy ids, such as "chunk-7-0" for index 0 of
// note 7.
void replace_chunks(db::Connection& conn, std::int64_t note_id, std::int64_t patient_id, const std::string& text,
                    const std::string& timestamp) {
  auto clear = conn.prepare("DELETE FROM note_chunk WHERE note_id = ?1");
  clear.bind(1, note_id);
  clear.step();
  auto insert = conn.prepare(
      "INSERT INTO note_chunk (legacy_id, note_id, patient_id, chunk_index, text_plain, start_ts, end_ts, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL, ?6, ?7)");
  for (const NoteChunkRow& chunk : chunk_note_text(note_id, patient_id, text, timestamp)) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each turn
    // resets before binding.
    insert.reset();
    insert.bind(1, "chunk-" + std::to_string(note_id) + "-" + std::to_string(chunk.chunk_index));
    insert.bind(2, chunk.note_id);
    insert.bind(3, chunk.patient_id);
    insert.bind(4, chunk.chunk_index);
    insert.bind(5, std::string_view(chunk.text_plain));
    insert.bind(6, std::string_view(chunk.created_at));
    insert.bind(7, std::string_view(chunk.updated_at));
    insert.step();
  }
}

std::optional<std::int64_t> live_note_id(db::Connection& conn, std::int64_t session_id) {
  auto st = conn.prepare("SELECT id FROM session_note WHERE session_id = ?1 AND deleted_at IS NULL");
  st.bind(1, session_id);
  if (!st.step()) return std::nullopt;
  return st.column_int64(0);
}

}  // namespace

Checked<void> check_note_content(std::string_view content_raw) {
  // The limit is inclusive: 50000 passes, 50001 is refused.
  const std::size_t count = domain::text::char_count(content_raw);
  if (count > kMaxNoteCodePoints) {
    return ServiceError::from_domain_error(domain::DomainError::invalid_value(
        "content_raw", "longueur maximale " + std::to_string(kMaxNoteCodePoints) + ", reçu " + std::to_string(count)));
  }
  if (auto plain = domain::validate_plain_text("content_raw", content_raw); !plain)
    return ServiceError::from_domain_error(plain.error());
  return {};
}

Checked<std::optional<std::int64_t>> save_session_note(const db::Database& db, std::int64_t session_id,
                                                       std::string_view content_raw, std::string timestamp) {
  // The hash is taken from the normalized text, the same text that is stored and chunked, so
  // inputs that normalize alike count as unchanged. Length and plain-text rules are not applied
  // here; a caller that needs them runs check_note_content beforehand.
  std::string text = normalize_note_content(content_raw);
  std::string hash = compute_content_hash(text);
  using Saved = std::optional<std::int64_t>;
  return with_connection<Saved>(
      "update_session_note_internal", db,
      [session_id, text = std::move(text), hash = std::move(hash),
       timestamp = std::move(timestamp)](db::Connection& conn) -> Checked<Saved> {
        // The write lock comes first: the session read, the fingerprint comparison and the
        // rewrite see one state, and any failure rolls everything back.
        db::Transaction tx(conn);
        // The join makes an unknown session and a soft-deleted patient look the same: no row,
        // hence not found.
        auto session = conn.prepare(
            "SELECT s.patient_id, s.date_start FROM session s JOIN patient p ON p.id = s.patient_id "
            "WHERE s.id = ?1 AND p.deleted_at IS NULL");
        session.bind(1, session_id);
        if (!session.step()) return ServiceError::not_found_resource("session", session_id);
        const std::int64_t patient_id = required_i64(session, "patient_id");
        const std::string date_start = required_text(session, "date_start");
        auto session_date = parse_session_date_to_epoch_ms(date_start);
        // An unreadable start is reported as an internal error because it comes from the stored
        // session, not from the caller's input.
        if (!session_date) return ServiceError::internal_op(kOperation, session_date.error());

        const std::optional<std::int64_t> existing = note_id_of_session(conn, session_id);
        if (!existing) {
          insert_note(conn, session_id, patient_id, session_date.value(), text, hash, timestamp);
        } else {
          // Leaves without committing, as nothing was written. Since note_id_of_session also finds
          // deleted notes, the id is looked up again among live ones; an unchanged text does not
          // revive a deleted note.
          if (stored_hash(conn, *existing) == hash) return live_note_id(conn, session_id);
          rewrite_note(conn, *existing, patient_id, session_date.value(), text, hash, timestamp);
        }
        // Gives the id for both branches, as insert_note returns none. The throw on a missing row
        // leaves before the commit.
        const std::optional<std::int64_t> note_id = note_id_of_session(conn, session_id);
        if (!note_id) throw db::SqlError::no_rows();
        replace_chunks(conn, *note_id, patient_id, text, timestamp);
        tx.commit();
        return Saved(*note_id);
      });
}

}  // namespace tolvarek_desktop::services::sessions
