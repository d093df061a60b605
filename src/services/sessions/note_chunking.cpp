/*
 * Folds line ends, fingerprints a note and cuts it into overlapping rows. The hash is taken over
 * the folded text, so two notes that differ only by CR LF against LF share one hash. The chunker
 * does not fold: its rows keep the line ends they are given.
 */
#include "services/sessions/note_chunking.h"

#include <algorithm>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "domain/text.h"

namespace tolvarek_desktop::services::sessions {

std::string normalize_note_content(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Steps over the LF of a CR LF pair, which would otherwise give two line ends.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string compute_content_hash(std::string_view text) {
  const std::string normalized = normalize_note_content(text);
  crypto::Sha256 digest;
  digest.update(normalized);
  const crypto::Sha256Digest bytes = digest.finish();
  return crypto::hex_encode(bytes);
}

std::vector<NoteChunkRow> chunk_note_text(std::int64_t note_id, std::int64_t patient_id, std::string_view text,
                                          std::string_view timestamp) {
  std::vector<NoteChunkRow> chunks;
  if (domain::text::trim(text).empty()) return chunks;
  // Byte offset of every code point, and the end: chunks are cut on code points, never bytes.
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and start no code point: the two bytes of
    // "é" add one offset.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const std::size_t n = starts.size();
  // The extra entry makes `starts[end]` valid when a chunk runs to the end of the text.
  starts.push_back(text.size());
  for (std::size_t s = 0, k = 0;; s += kChunkStep, ++k) {
    const std::size_t end = std::min(s + kChunkLength, n);
    chunks.push_back({std::string(text.substr(starts[s], starts[end] - starts[s])), std::string(timestamp),
                      std::string(timestamp), note_id, patient_id, static_cast<std::int64_t>(k)});
    // Stops once a chunk reaches the end, so no chunk holds only shared text: 1900 code points
    // give 0-1000 and 900-1900, while 1901 add a third chunk of 101.
    if (s + kChunkLength >= n) break;
  }
  return chunks;
}

}  // namespace tolvarek_desktop::services::sessions
