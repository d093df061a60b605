// The full-text index file: what it finds, what it keeps out, and how it recovers from a file it
// cannot use.
#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/random.h"
#include "services/search/search_index.h"
#include "services/search/search_query.h"
#include "test_env.h"

namespace tolvarek_test {
namespace {

namespace services = tolvarek_desktop::services;
namespace crypto = tolvarek_desktop::crypto;
namespace fs = std::filesystem;

// A key of 32 equal bytes. The same fill gives the same key, so a test can reopen its own file,
// while another fill gives a key that does not fit it.
crypto::SecureBuffer key_of(unsigned char fill) {
  crypto::SecureBuffer key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = fill;
  return key;
}

// Each chunk belongs to patient 7 and, unless the test passes other names, to Jean Dupont, so a
// search for a name also finds the chunks that kept the defaults.
services::IndexedChunk chunk(std::int64_t id, std::int64_t note, std::string body, std::string first = "Jean",
                             std::string last = "Dupont") {
  services::IndexedChunk c;
  c.chunk_id = id;
  c.note_id = note;
  c.patient_id = 7;
  c.patient_first_name = std::move(first);
  c.patient_last_name = std::move(last);
  c.chunk_index = id % 10;
  c.body = std::move(body);
  return c;
}

// Records a failed open and answers null, because the ASSERT macros cannot be used in a function
// that returns a value. The ternary keeps error() from being called on a result that holds an
// index.
std::shared_ptr<services::SearchIndex> open(const fs::path& dir, unsigned char fill = 0x11) {
  auto opened = services::SearchIndex::open_in(dir, key_of(fill));
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().display());
  return opened.ok() ? opened.value() : nullptr;
}

// The ids are sorted, so expected lists do not depend on ranking. A failed search is recorded as a
// test failure and gives an empty list, so a case that expects {} still requires the query to be
// accepted.
std::vector<std::int64_t> chunk_ids(const services::SearchIndex& index, const std::string& query) {
  auto hits = index.search(query, 50);
  EXPECT_TRUE(hits.ok()) << query << ": " << (hits.ok() ? "" : hits.error().display());
  std::vector<std::int64_t> out;
  if (hits.ok()) {
    for (const auto& h : hits.value()) out.push_back(h.chunk_id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SearchIndexFile, WordsMatchWithCaseAndAccentsFoldedAndNamesAreDefaultFields) {
  TempDir dir;
  auto index = open(dir.path() / "search-index");
  ASSERT_TRUE(index);
  // replace_note answers an error or nothing, so false means success. Chunk 3 alone carries
  // another name, which is why Dupont finds 1, 2 and 4.
  ASSERT_FALSE(index->replace_note(
      1, {chunk(1, 1, "Le thème de l'angoisse revient"), chunk(2, 1, "Travail sur le theme du deuil"),
          chunk(3, 1, "Rien de particulier", "Zoé", "Martin"), chunk(4, 1, "Anxiété MAJEURE à l'ÉCOLE")}));
  // Chunks 1 and 2 both hold the word theme, one with its accent and one without, and only 2 holds
  // deuil: AND narrows the hits to 2 and the minus leaves 1. The two phrases use the same three
  // words, but only the order found in chunk 2 matches. A lone NOT or % is accepted and finds
  // nothing.
  const struct {
    const char* query;
    std::vector<std::int64_t> chunks;
  } cases[] = {
      {"thème", {1, 2}},
      {"THEME", {1, 2}},
      {"anxiete", {4}},
      {"ANXIÉTÉ ecole", {4}},
      {"majeure", {4}},
      {"angoisse", {1}},
      {"l'angoisse", {1}},
      {"zoé", {3}},
      {"zoe", {3}},
      {"Dupont", {1, 2, 4}},
      {"+deuil +travail", {2}},
      {"theme -deuil", {1}},
      {"thème OR deuil", {1, 2}},
      {"thème AND deuil", {2}},
      {"body:rien", {3}},
      {"patient_first_name:zoé", {3}},
      {"\"sur le theme\"", {2}},
      {"\"le theme sur\"", {}},
      {"NOT", {}},
      {"%", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(chunk_ids(*index, c.query), c.chunks);
  }
}

TEST(SearchIndexFile, TheParserRefusesUnknownFieldsAndUnbalancedQuotes) {
  // A colon turns the word before it into a field name, so a time such as 14:30 asks for a field
  // called 14. note_id is refused with a message of its own, apart from the one for unknown
  // fields.
  const struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"14:30", "unknown field `14`"},         {"RDV:suivi", "unknown field `RDV`"},
      {"\"open phrase", "unbalanced quote"},   {"note_id:3", "field `note_id` is not searchable"},
      {"body:", "missing term after `body:`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto parsed = services::parse_search_query(c.query);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.error);
  }
  TempDir dir;
  auto index = open(dir.path());
  // search passes the parser's error on behind a prefix, so callers see the same wording as above.
  auto hits = index->search("RDV:suivi", 5);
  ASSERT_FALSE(hits.ok());
  EXPECT_EQ(hits.error().display(), "query parser error: unknown field `RDV`");
  // The plain-words retry finds the words of such a text.
  ASSERT_FALSE(index->replace_note(1, {chunk(1, 1, "RDV de suivi à 14:30")}));
  auto retry = index->search_expression(services::plain_words_query("RDV:suivi 14:30"), 5);
  ASSERT_TRUE(retry.ok());
  EXPECT_EQ(retry.value().size(), 1U);
}

TEST(SearchIndexFile, LongTokensAreDroppedAndSnippetsCutOnCodePoints) {
  TempDir dir;
  auto index = open(dir.path());
  // The two tokens sit on either side of the length limit: 40 characters are dropped from the
  // index, 39 are kept.
  const std::string long_token(40, 'x');
  const std::string short_token(39, 'y');
  std::string body;
  for (int i = 0; i < 150; ++i) body += "é";
  body += " " + long_token + " " + short_token + " fin";
  ASSERT_FALSE(index->replace_note(1, {chunk(1, 1, body)}));
  EXPECT_TRUE(chunk_ids(*index, long_token).empty());
  EXPECT_EQ(chunk_ids(*index, short_token), std::vector<std::int64_t>{1});
  auto hits = index->search("fin", 5);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits.value().size(), 1U);
  EXPECT_EQ(services::first_chars(body, 200), hits.value()[0].snippet);
  // The cut counts characters, not bytes: 150 é, a space, 40 x, a space and 8 y make 200. Each é
  // takes two bytes, hence 300 + 50 bytes. The token that was too long to index still shows in the
  // snippet.
  EXPECT_EQ(hits.value()[0].snippet, std::string(body, 0, 300 + 1 + 40 + 1 + 8));
  EXPECT_EQ(services::first_chars("abc", 200), "abc");
  EXPECT_EQ(services::first_chars("ééé", 2), "éé");
}

// The snippet is the chunk's text as a reader sees it, cut after the markup is gone: never a tag,
// an entity or the piece of a tag the chunk was cut through.
TEST(SearchIndexFile, SnippetsArePlainTextCutFromTheNotesText) {
  TempDir dir;
  auto index = open(dir.path());
  // Far more markup than text: a cut made before the tags are removed would leave only a few
  // letters.
  std::string long_text = "<p>";
  for (int i = 0; i < 250; ++i) long_text += "<strong>é</strong>";
  long_text += "</p>";
  ASSERT_FALSE(index->replace_note(
      1, {chunk(1, 1, "<p>Angoisse du soir &amp; r&eacute;veil</p><p>&lt;tôt&gt;</p>"),
          chunk(2, 1, "ss=\"note\">angoisse <em>au</em> lever</p><p cl"), chunk(3, 1, long_text + " angoisse")}));
  auto hits = index->search("angoisse", 5);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits.value().size(), 3U);
  std::map<std::int64_t, std::string> snippets;
  for (const auto& h : hits.value()) snippets[h.chunk_id] = h.snippet;
  // &amp;, &lt; and &gt; are decoded, while &eacute; stays as written. The decoded <tôt> must
  // survive, so text that only looks like a tag after decoding is not stripped.
  EXPECT_EQ(snippets[1], "Angoisse du soir & r&eacute;veil <tôt>");
  // The chunk starts inside one tag and ends inside another; both pieces are gone.
  EXPECT_EQ(snippets[2], "angoisse au lever");
  // 200 characters of text, not of markup: every tag became a space between the letters.
  std::string plain;
  // 100 letters with 99 spaces between them make 199 characters, so the 200th is the space added
  // in the check below.
  for (int i = 0; i < 100; ++i) plain += i ? " é" : "é";
  EXPECT_EQ(snippets[3], plain + " ");
  EXPECT_EQ(services::first_chars(snippets[3], 200), snippets[3]);
}

TEST(SearchIndexFile, ReplacingANoteKeepsOneDocumentPerChunkAndDeletingIsIdempotent) {
  TempDir dir;
  auto index = open(dir.path());
  ASSERT_FALSE(index->replace_note(1, {chunk(1, 1, "alpha"), chunk(2, 1, "beta")}));
  ASSERT_FALSE(index->replace_note(1, {chunk(3, 1, "gamma")}));
  // Writing chunk 3 a second time replaces its document instead of adding one.
  ASSERT_FALSE(index->index_note_chunk(chunk(3, 1, "gamma delta")));
  ASSERT_FALSE(index->replace_note(2, {chunk(4, 2, "alpha")}));
  // Chunk 3 of note 1 and chunk 4 of note 2 remain; chunks 1 and 2 went when note 1 was replaced,
  // so alpha now finds only 4.
  EXPECT_EQ(index->document_count(), 2U);
  EXPECT_EQ(chunk_ids(*index, "alpha"), std::vector<std::int64_t>{4});
  EXPECT_EQ(chunk_ids(*index, "delta"), std::vector<std::int64_t>{3});
  EXPECT_FALSE(index->delete_note(1));
  // The note is already gone, and deleting it again still reports no error.
  EXPECT_FALSE(index->delete_note(1));
  EXPECT_EQ(index->document_count(), 1U);
  EXPECT_FALSE(index->clear());
  EXPECT_EQ(index->document_count(), 0U);
}

TEST(SearchIndexFile, TheFileHoldsNoPlaintextAndIsPrivate) {
  TempDir dir;
  const fs::path index_dir = dir.path() / "search-index";
  {
    // The inner block lets go of the index before its files are read below.
    auto index = open(index_dir);
    ASSERT_FALSE(index->replace_note(1, {chunk(1, 1, "confidentielbruxelles", "Hortense", "Quibble")}));
  }
  const auto perms = fs::status(index_dir).permissions();
  // Equality, not a subset test: the owner has full rights, and group and others have none.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
  std::string all;
  for (const auto& entry : fs::directory_iterator(index_dir)) all += file_bytes(entry.path());
  // Without this, an empty directory would pass the searches for plaintext below.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.find("confidentielbruxelles"), std::string::npos);
  EXPECT_EQ(all.find("Hortense"), std::string::npos);
  // An unencrypted SQLite file begins with these words, so their absence shows that the header is
  // encrypted too.
  EXPECT_EQ(all.find("SQLite format 3"), std::string::npos);
}

TEST(SearchIndexFile, ReopeningKeepsDocumentsAndAnUnusableFileIsWipedAndRecreated) {
  TempDir dir;
  const fs::path index_dir = dir.path() / "search-index";
  {
    auto index = open(index_dir);
    ASSERT_FALSE(index->replace_note(1, {chunk(1, 1, "alpha")}));
  }
  {
    auto index = open(index_dir);
    EXPECT_EQ(index->document_count(), 1U);
  }
  // Another key (a vault restored or reset): the file cannot be read and starts empty.
  {
    auto index = open(index_dir, 0x22);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->document_count(), 0U);
    // Written under the new key, so that the schema change further down has a document to lose.
    ASSERT_FALSE(index->replace_note(1, {chunk(1, 1, "alpha")}));
  }
  // Another build's schema: the stored text differs, so the directory is wiped.
  {
    auto index = open(index_dir, 0x22);
    ASSERT_TRUE(index);
  }
  {
    // The same 32 bytes as key_of(0x22), used to open the file directly and change it without
    // going through SearchIndex.
    tolvarek_desktop::db::RawKey raw{};
    raw.fill(0x22);
    auto conn = tolvarek_desktop::db::open_encrypted_connection((index_dir / "index.db3").string(), raw);
    conn->exec("UPDATE search_schema SET create_sql = 'older'");
  }
  {
    auto index = open(index_dir, 0x22);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->document_count(), 0U);
  }
  // Garbage in place of the file.
  {
    // The temporary stream is closed at the end of this statement, so the garbage is on disk
    // before the index opens.
    std::ofstream(index_dir / "index.db3", std::ios::binary | std::ios::trunc) << "not a database at all";
    auto index = open(index_dir, 0x22);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->document_count(), 0U);
  }
}

}  // namespace
}  // namespace tolvarek_test
