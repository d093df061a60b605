#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text side of a session note: line ends, its fingerprint and its cut into overlapping
// chunks for the two search indexes. The note is the editor's markup, treated as plain text.
namespace tolvarek_desktop::services::sessions {

inline constexpr std::size_t kChunkLength = 1000;  // code points
inline constexpr std::size_t kChunkStep = 900;     // so consecutive chunks share 100

// One chunk before it is written.
struct NoteChunkRow {
  std::string text_plain;
  std::string created_at;
  std::string updated_at;
  std::int64_t note_id = 0;
  std::int64_t patient_id = 0;
  std::int64_t chunk_index = 0;
  bool operator==(const NoteChunkRow&) const = default;
};

// CR LF and then any lone CR become LF; nothing else changes.
std::string normalize_note_content(std::string_view text);
// SHA-256 of the line-end-normalised text, as 64 lower-case hex digits.
std::string compute_content_hash(std::string_view text);
// Chunks of 1000 code points every 900, over the untrimmed text; none for a blank text.
std::vector<NoteChunkRow> chunk_note_text(std::int64_t note_id, std::int64_t patient_id, std::string_view text,
                                          std::string_view timestamp);

}  // namespace tolvarek_desktop::services::sessions
