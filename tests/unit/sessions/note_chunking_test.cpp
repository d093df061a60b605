// The text side of a note: line ends, the fingerprint, and the cut into overlapping chunks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "services/sessions/note_chunking.h"

using namespace tolvarek_desktop::services::sessions;

namespace {

// Repeats the unit as a whole, so a multi-byte character is never split.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Code points 0..n-1 of a text made of distinct digits, so a chunk's bounds show in its text.
std::string numbered(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + i % 10);
  return out;
}

TEST(NoteChunking, LineEndsBecomeLineFeedsAndNothingElseChanges) {
  // A CR followed by LF counts as one line end, and a lone CR as one too: "\r\r\n" gives two line
  // feeds. The combining accent and the no-break space pass through unchanged, so no Unicode
  // composition takes place.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r\r\nb", "a\n\nb"},
      {"a\n\rb", "a\n\nb"},
      {"\r\n", "\n"},
      {"  tab\there  ", "  tab\there  "},
      {"É\u0301\u00A0x", "É\u0301\u00A0x"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_note_content(input), expected) << input;
    // Normalising text that is already normalised must not change it.
    EXPECT_EQ(normalize_note_content(expected), expected) << "idempotent";
  }
}

TEST(NoteChunking, TheFingerprintIsSha256OfTheNormalisedText) {
  EXPECT_EQ(compute_content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(compute_content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Notes that differ only in their line ends share a fingerprint; other white space counts.
  EXPECT_EQ(compute_content_hash("a\r\nb\rc"), compute_content_hash("a\nb\nc"));
  EXPECT_NE(compute_content_hash("a\nb"), compute_content_hash("a b"));
  EXPECT_NE(compute_content_hash("abc"), compute_content_hash("abc "));
}

TEST(NoteChunking, ChunksOf1000CodePointsEvery900) {
  // Cutting stops once a chunk reaches the end of the text. A length of 1900 therefore gives two
  // chunks, although a third could start at 1800, and one more character brings that third chunk,
  // [1800, 1901).
  const struct {
    std::size_t length;
    std::vector<std::pair<std::size_t, std::size_t>> bounds;  // [begin, end) in code points
  } cases[] = {
      {1, {{0, 1}}},
      {1000, {{0, 1000}}},
      {1001, {{0, 1000}, {900, 1001}}},
      {1900, {{0, 1000}, {900, 1900}}},
      {1901, {{0, 1000}, {900, 1900}, {1800, 1901}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text = numbered(c.length);
    const auto chunks = chunk_note_text(7, 3, text, "2025-01-01T00:00:00+00:00");
    ASSERT_EQ(chunks.size(), c.bounds.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const auto [begin, end] = c.bounds[k];
      // The text is ASCII, so substr's byte offsets equal code points. The one timestamp fills
      // both time fields, and the index counts from 0.
      EXPECT_EQ(chunks[k], (NoteChunkRow{text.substr(begin, end - begin), "2025-01-01T00:00:00+00:00",
                                         "2025-01-01T00:00:00+00:00", 7, 3, static_cast<std::int64_t>(k)}));
    }
  }
}

TEST(NoteChunking, CutsOnCodePointsNeverBytes) {
  // 1000 characters of four bytes each are still one chunk.
  const std::string wide = repeat("\U0001F600", 1000);
  // This text is 4000 bytes long, so a limit counted in bytes would give several chunks.
  ASSERT_EQ(chunk_note_text(1, 1, wide, "t").size(), 1u);
  EXPECT_EQ(chunk_note_text(1, 1, wide, "t")[0].text_plain, wide);
  // Mixed widths: the overlap of the second chunk starts on the 901st character.
  const std::string mixed = repeat("é", 900) + repeat("\u20AC", 101);
  // 900 + 101 makes 1001 characters, one more than a single chunk holds.
  const auto chunks = chunk_note_text(1, 1, mixed, "t");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text_plain, repeat("é", 900) + repeat("\u20AC", 100));
  EXPECT_EQ(chunks[1].text_plain, repeat("\u20AC", 101));
}

TEST(NoteChunking, BlankTextsHaveNoChunksAndOtherTextsKeepTheirWhiteSpace) {
  // Unicode spaces such as U+2003 and U+3000 count as blank too, not just ASCII ones.
  for (const std::string blank : {"", " ", "\n\n\t ", "\u00A0\u2003\u3000"}) {
    EXPECT_TRUE(chunk_note_text(1, 1, blank, "t").empty()) << blank;
  }
  const auto chunks = chunk_note_text(1, 1, "  note\n", "t");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text_plain, "  note\n");
}

TEST(NoteChunking, TheLongestNoteGives56Chunks) {
  const auto chunks = chunk_note_text(1, 1, numbered(50000), "t");
  ASSERT_EQ(chunks.size(), 56u);
  EXPECT_EQ(chunks.back().chunk_index, 55);
  // Chunk 55 starts at 55 × 900 = 49500 and holds the last 500 characters; chunk 54 ends at 49600,
  // short of the end.
  EXPECT_EQ(chunks.back().text_plain.size(), 50000u - 55u * 900u);
}

}  // namespace
