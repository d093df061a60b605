#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "services/service_error.h"

// Saving a session's note: the one note of a session, its fingerprint and its chunks.
namespace tolvarek_desktop::services::sessions {

inline constexpr std::size_t kMaxNoteCodePoints = 50000;

// The length limit on the text as received (CR LF counted as two), before any database access:
// ValidationError "valeur invalide pour content_raw : longueur maximale 50000, reçu {}"; then the
// plain-text rule (line ends and tabs kept, other control characters refused).
Checked<void> check_note_content(std::string_view content_raw);

// Stores the note of `session_id` and cuts it into chunks, in one write transaction, so a failure
// leaves nothing written. An unchanged text (same fingerprint) writes nothing. Answers the id of
// the session's note when it is live, so that it can be re-indexed; nothing for a note left
// soft-deleted by an unchanged save. NotFound "session not found: {id}" when the session is
// unknown or its patient soft-deleted.
Checked<std::optional<std::int64_t>> save_session_note(const db::Database& db, std::int64_t session_id,
                                                       std::string_view content_raw, std::string timestamp);

}  // namespace tolvarek_desktop::services::sessions
