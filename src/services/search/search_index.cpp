/*
 * Keeps note chunks in an encrypted FTS5 file of their own, beside the vault, and answers ranked
 * word searches from it. open_in opens the file or wipes and recreates it, then hands a writer and
 * a reader connection to the SearchIndex. Writes run in one transaction under writer_mutex_, while
 * searches use the reader under reader_mutex_, so the two do not wait on each other's mutex.
 * search_doc holds the text and search_doc_note maps chunks to notes; both must change together.
 * The rebuild flags and times live in the vault, not in this file, and are written by the free
 * functions at the end.
 */
#include "services/search/search_index.h"

#include <algorithm>
#include <array>

#include "crypto/kdf.h"
#include "crypto/labels.h"
#include "database/master_key.h"
#include "database/row_reads.h"
#include "database/transaction.h"
#include "database/word_tokenizer.h"
#include "domain/markup_text.h"
#include "logging/log.h"
#include "services/search/search_query.h"

namespace tolvarek_desktop::services {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "search_index";
constexpr const char* kFileName = "index.db3";
// 2: words are stored with their accents folded; an index of version 1 is wiped and rebuilt.
constexpr std::int64_t kSchemaVersion = 2;

// The schema, as stored in the file and compared at every open: a different text (a new build
// that changed a column or the tokenizer) wipes the directory.
constexpr std::array<const char*, 3> kCreate{
    "CREATE VIRTUAL TABLE search_doc USING fts5(doc_type UNINDEXED, entity_id UNINDEXED, note_id UNINDEXED, "
    "patient_id UNINDEXED, patient_first_name, patient_last_name, patient_name_sort UNINDEXED, "
    "session_date UNINDEXED, chunk_index UNINDEXED, snippet, body, tokenize = 'tolvarek_words')",
    "CREATE TABLE search_doc_note (chunk_id INTEGER PRIMARY KEY, note_id INTEGER NOT NULL, "
    "patient_id INTEGER NOT NULL)",
    "CREATE INDEX search_doc_note_by_note ON search_doc_note(note_id)"};

// The text is compared whole with the stored copy, so even a changed blank in kCreate makes
// existing indexes be recreated.
std::string schema_text() {
  std::string out;
  for (const char* sql : kCreate) {
    out += sql;
    out += ";\n";
  }
  return out;
}

SearchIndexError engine(const std::exception& e) { return {SearchIndexError::Kind::Engine, e.what()}; }

// Opens one connection, for the writer and the reader alike. The key must hold at least as many
// bytes as RawKey, since copy_n does not check. The tokenizer is registered on each connection,
// because FTS5 knows tokenizers per connection and search_doc cannot be used without its own.
std::unique_ptr<db::Connection> open_file(const fs::path& file, const crypto::SecureBuffer& key) {
  db::RawKey raw{};
  std::copy_n(key.data(), raw.size(), raw.begin());
  auto conn = db::open_encrypted_connection(file.string(), raw);
  crypto::secure_wipe(raw.data(), raw.size());
  db::register_word_tokenizer(*conn);
  conn->exec("PRAGMA synchronous = NORMAL;");
  return conn;
}

// A missing search_schema table makes prepare throw, so a new file and a foreign one both answer
// false; open_in tells them apart.
bool schema_matches(db::Connection& conn) {
  try {
    auto st = conn.prepare("SELECT version, create_sql FROM search_schema");
    if (!st.step()) return false;
    const auto [version, create_sql] = db::column_indexes(st, "version", "create_sql");
    return st.column_int64(version) == kSchemaVersion && st.column_text(create_sql) == schema_text();
  } catch (const db::SqlError&) {
    return false;
  }
}

// Tables and version row are committed together, so an interrupted creation cannot leave a file
// that schema_matches accepts with tables missing.
void create_schema(db::Connection& conn) {
  db::Transaction tx(conn);
  for (const char* sql : kCreate) conn.exec(sql);
  conn.exec("CREATE TABLE search_schema (version INTEGER NOT NULL, create_sql TEXT NOT NULL)");
  auto st = conn.prepare("INSERT INTO search_schema (version, create_sql) VALUES (?1, ?2)");
  st.bind(1, kSchemaVersion).bind(2, schema_text());
  st.step();
  tx.commit();
}

// Runs one write on the vault's search_index_meta and turns exceptions into an error value;
// nullopt means success. The flags fill ?1 and ?2 as 0 or 1, and must be absent for SQL without
// parameters.
SearchIndex::Done meta_write(const db::Database& db, std::string_view sql, std::optional<std::pair<bool, bool>> flags) {
  try {
    auto conn = db.connection();
    auto st = conn->prepare(sql);
    if (flags) st.bind(1, std::int64_t{flags->first ? 1 : 0}).bind(2, std::int64_t{flags->second ? 1 : 0});
    st.step();
    return std::nullopt;
  } catch (const db::DatabaseError& e) {
    return SearchIndexError(SearchIndexError::Kind::Database, e.display());
  } catch (const db::SqlError& e) {
    return SearchIndexError(SearchIndexError::Kind::Database, e.what());
  }
}

// The chunk id is both rowid and entity_id. As rowid it lets kDeleteDocSql and delete_note_docs
// reach a document directly, without scanning the table.
constexpr const char* kInsertDocSql =
    "INSERT INTO search_doc (rowid, doc_type, entity_id, note_id, patient_id, patient_first_name, "
    "patient_last_name, patient_name_sort, session_date, chunk_index, snippet, body) "
    "VALUES (?1, 'note_chunk', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kInsertMapSql =
    "INSERT OR REPLACE INTO search_doc_note (chunk_id, note_id, patient_id) VALUES (?1, ?2, ?3)";
constexpr const char* kDeleteDocSql = "DELETE FROM search_doc WHERE rowid = ?1";

// Finds a note's documents through the map, because note_id is UNINDEXED in search_doc and a
// search by it would read the whole table. The map rows go last, since the first DELETE still
// reads them.
void delete_note_docs(db::Connection& conn, std::int64_t note_id) {
  auto docs =
      conn.prepare("DELETE FROM search_doc WHERE rowid IN (SELECT chunk_id FROM search_doc_note WHERE note_id = ?1)");
  docs.bind(1, note_id);
  docs.step();
  auto map = conn.prepare("DELETE FROM search_doc_note WHERE note_id = ?1");
  map.bind(1, note_id);
  map.step();
}

}  // namespace

std::string SearchIndexError::display() const {
  switch (kind_) {
    case Kind::Database: return "database error: " + message_;
    case Kind::Io: return "io error: " + message_;
    case Kind::Engine: return "fts5 error: " + message_;
    case Kind::QueryParser: return "query parser error: " + message_;
    case Kind::Schema: return "schema error: " + message_;
  }
  return message_;
}

// Counts UTF-8 characters, not bytes, so that no character is split: the first two of "été" take
// three bytes. The lead byte gives the length, for example 0xC3 shifted by 5 is 6, hence two
// bytes. A stray byte counts as one character, and a sequence cut off at the end is clamped to the
// text's size.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < max_chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return std::string(text.substr(0, i));
}

fs::path search_index_dir(const std::string& db_path) {
  fs::path parent = fs::path(db_path).parent_path();
  // A bare file name has no parent, so the index goes into "./search-index".
  if (parent.empty()) parent = ".";
  return parent / "search-index";
}

std::error_code ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) return ec;
  }
  // Set on every call, so a directory that already existed with wider permissions is also narrowed
  // to its owner.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return ec;
}

// The same master key gives the same index key every time, so the index key need not be stored.
// The label keeps it apart from other keys derived from that master key, and 32 bytes are what
// open_file copies into its raw key.
crypto::SecureBuffer derive_search_index_key(std::span<const unsigned char> master_key) {
  return crypto::hkdf_sha256(master_key, {}, crypto::kSearchIndexKeyLabel, 32);
}

SearchIndex::SearchIndex(fs::path dir, crypto::SecureBuffer key, std::unique_ptr<db::Connection> writer,
                         std::unique_ptr<db::Connection> reader)
    : dir_(std::move(dir)), key_(std::move(key)), writer_(std::move(writer)), reader_(std::move(reader)) {}

// The writer's statements, prepared once and reused for every chunk. They belong to the connection
// they were prepared on and are used only with writer_mutex_ held.
struct SearchIndex::WriterStatements {
  explicit WriterStatements(db::Connection& conn)
      : insert_doc(conn.prepare(kInsertDocSql)),
        insert_map(conn.prepare(kInsertMapSql)),
        delete_doc(conn.prepare(kDeleteDocSql)) {}
  db::Statement insert_doc;
  db::Statement insert_map;
  db::Statement delete_doc;

  // Expects that no document has this chunk id yet: FTS5 refuses a second row with the same rowid.
  // Callers that cannot be sure use replace.
  void insert(const IndexedChunk& c) {
    // SQLite refuses new values on a statement that was stepped and not reset, so the reset comes
    // before the binds. Coming first, it also clears what a failed earlier run left behind.
    insert_doc.reset();
    // The body is stored as it came, while the snippet is cut from it after the markup is removed.
    // The sort name puts the last name first, as in "Martin Anne".
    insert_doc.bind(1, c.chunk_id)
        .bind(2, c.note_id)
        .bind(3, c.patient_id)
        .bind(4, c.patient_first_name)
        .bind(5, c.patient_last_name)
        .bind(6, c.patient_last_name + " " + c.patient_first_name)
        .bind(7, c.session_date)
        .bind(8, c.chunk_index)
        .bind(9, first_chars(domain::text::markup_plain_text(c.body), kSnippetChars))
        .bind(10, c.body);
    insert_doc.step();
    insert_map.reset();
    insert_map.bind(1, c.chunk_id).bind(2, c.note_id).bind(3, c.patient_id);
    insert_map.step();
  }
  // A document of the same chunk id goes first, whichever note it was filed under.
  void replace(const IndexedChunk& c) {
    // Only the document needs deleting; the map row of the same chunk is overwritten by the INSERT
    // OR REPLACE in insert.
    delete_doc.reset();
    delete_doc.bind(1, c.chunk_id);
    delete_doc.step();
    insert(c);
  }
};

// Prepared at the first write, when the tables are sure to exist: open_in creates them before it
// builds the object.
SearchIndex::WriterStatements& SearchIndex::statements() {
  if (!statements_) statements_ = std::make_unique<WriterStatements>(*writer_);
  return *statements_;
}

// Defined here, where WriterStatements is a complete type, as the unique_ptr that owns it needs.
SearchIndex::~SearchIndex() = default;

// Works in two steps: try what is there, then wipe and create if the writer was given up. A null
// writer is the sign between the two. Losing the old content is acceptable because the index only
// repeats what the vault holds, but a recreated index starts empty and has to be filled again.
SearchIndex::Opened SearchIndex::open_in(const fs::path& dir, crypto::SecureBuffer key) {
  if (auto ec = ensure_private_dir(dir)) return SearchIndexError(SearchIndexError::Kind::Io, ec.message());
  const fs::path file = dir / kFileName;

  std::unique_ptr<db::Connection> writer;
  try {
    writer = open_file(file, key);
    if (!schema_matches(*writer)) {
      // An empty new file has no schema yet; anything else is another build's index.
      bool empty = false;
      // If even this count fails, empty stays false and the directory is wiped.
      try {
        auto st = writer->prepare("SELECT COUNT(*) FROM sqlite_master");
        empty = st.step() && st.column_int64(0) == 0;
      } catch (const db::SqlError&) {
      }
      // Dropping the writer closes the file before the directory is removed below.
      if (!empty) writer.reset();
    }
  } catch (const std::exception& e) {
    TLOG_WARN(kTarget, "search index does not open; it is created again", {"error", std::string(e.what())});
    writer.reset();
  }

  try {
    if (!writer) {
      std::error_code ec;
      // Removes the whole directory, so that journal files beside the old database cannot be
      // applied to the new one.
      fs::remove_all(dir, ec);
      if (ec) return SearchIndexError(SearchIndexError::Kind::Io, ec.message());
      if (auto dir_ec = ensure_private_dir(dir)) return SearchIndexError(SearchIndexError::Kind::Io, dir_ec.message());
      writer = open_file(file, key);
    }
    // True for a file just created in either step; a kept index passes and is left alone.
    if (!schema_matches(*writer)) create_schema(*writer);
    // Opened after the schema is committed, so the reader finds the tables from its first query.
    // The key is moved into the object only after this last use.
    auto reader = open_file(file, key);
    return std::shared_ptr<SearchIndex>(new SearchIndex(dir, std::move(key), std::move(writer), std::move(reader)));
  } catch (const std::exception& e) {
    return engine(e);
  }
}

SearchIndex::Opened SearchIndex::open_or_create(const db::Database& db, const std::string& db_path) {
  crypto::SecureBuffer key = derive_search_index_key(db.master_key().bytes());
  auto opened = open_in(search_index_dir(db_path), std::move(key));
  if (!opened) return opened;
  // The index counts as open only when the vault also has its meta row, since the later UPDATEs of
  // that row change nothing if it is missing.
  if (auto failed = ensure_meta_row(db)) return *failed;
  return opened;
}

// The caller must hold writer_mutex_. Removes all of the note's documents and writes the given
// ones in the same transaction, so a failure keeps the old set. An empty list just deletes.
SearchIndex::Done SearchIndex::write_note_locked(std::int64_t note_id, const std::vector<IndexedChunk>& chunks) {
  try {
    db::Transaction tx(*writer_);
    delete_note_docs(*writer_, note_id);
    // replace and not insert, because a chunk id may still be filed under another note, which
    // delete_note_docs did not touch.
    for (const auto& c : chunks) statements().replace(c);
    tx.commit();
    return std::nullopt;
  } catch (const std::exception& e) {
    return engine(e);
  }
}

// Replaces a single chunk; the note's other chunks stay as they are.
SearchIndex::Done SearchIndex::index_note_chunk(const IndexedChunk& chunk) {
  std::lock_guard lock(writer_mutex_);
  try {
    db::Transaction tx(*writer_);
    statements().replace(chunk);
    tx.commit();
    return std::nullopt;
  } catch (const std::exception& e) {
    return engine(e);
  }
}

// Skips the deletes that replace_note does, so it suits only chunks not yet in the index, as after
// clear. One chunk id already present makes the insert fail, and nothing of the batch is
// committed.
SearchIndex::Done SearchIndex::add_note(const std::vector<IndexedChunk>& chunks) {
  std::lock_guard lock(writer_mutex_);
  try {
    db::Transaction tx(*writer_);
    for (const auto& c : chunks) statements().insert(c);
    tx.commit();
    return std::nullopt;
  } catch (const std::exception& e) {
    return engine(e);
  }
}

SearchIndex::Done SearchIndex::replace_note(std::int64_t note_id, const std::vector<IndexedChunk>& chunks) {
  std::lock_guard lock(writer_mutex_);
  return write_note_locked(note_id, chunks);
}

SearchIndex::Done SearchIndex::delete_note(std::int64_t note_id) {
  std::lock_guard lock(writer_mutex_);
  return write_note_locked(note_id, {});
}

// Empties both tables in one transaction, so that the map cannot name documents that are gone; the
// schema stays.
SearchIndex::Done SearchIndex::clear() {
  std::lock_guard lock(writer_mutex_);
  try {
    db::Transaction tx(*writer_);
    writer_->exec("DELETE FROM search_doc;");
    writer_->exec("DELETE FROM search_doc_note;");
    tx.commit();
    return std::nullopt;
  } catch (const std::exception& e) {
    return engine(e);
  }
}

// Reports a refused text as QueryParser and not Engine, the difference by which index_note_hits
// decides to search again with plain words.
domain::Result<std::vector<SearchIndexHit>, SearchIndexError> SearchIndex::search(std::string_view query,
                                                                                  std::size_t limit) const {
  auto expression = parse_search_query(query);
  if (!expression) return SearchIndexError(SearchIndexError::Kind::QueryParser, expression.error().message);
  return search_expression(expression.value(), limit);
}

// Takes a finished FTS5 expression, not what the user typed; search and plain_words_query produce
// it. An empty one, as from a text without words, answers no hits and does not reach MATCH.
domain::Result<std::vector<SearchIndexHit>, SearchIndexError> SearchIndex::search_expression(
    const std::string& expression, std::size_t limit) const {
  std::vector<SearchIndexHit> hits;
  if (expression.empty() || limit == 0) return hits;
  std::lock_guard lock(reader_mutex_);
  try {
    auto st = reader_->prepare(
        "SELECT rowid AS chunk_id, note_id, patient_id, patient_first_name, patient_last_name, session_date, "
        "chunk_index, snippet, bm25(search_doc) AS score FROM search_doc WHERE search_doc MATCH ?1 ORDER BY rank "
        "LIMIT ?2");
    st.bind(1, expression).bind(2, static_cast<std::int64_t>(limit));
    const auto [chunk_id, note_id, patient_id, first_name, last_name, session_date, chunk_index, snippet, score] =
        db::column_indexes(st, "chunk_id", "note_id", "patient_id", "patient_first_name", "patient_last_name",
                           "session_date", "chunk_index", "snippet", "score");
    while (st.step()) {
      SearchIndexHit hit;
      hit.chunk_id = st.column_int64(chunk_id);
      hit.note_id = st.column_int64(note_id);
      hit.patient_id = st.column_int64(patient_id);
      hit.patient_first_name = st.column_text(first_name);
      hit.patient_last_name = st.column_text(last_name);
      hit.session_date = st.column_int64(session_date);
      hit.chunk_index = st.column_int64(chunk_index);
      hit.snippet = st.column_text(snippet);
      // bm25 gives better matches lower, negative numbers, so the sign is turned: -3.2 becomes
      // 3.2. Higher is then better, as merge_semantic_hits expects, and the order by rank already
      // lists the best first.
      hit.score = static_cast<float>(-st.column_double(score));
      hits.push_back(std::move(hit));
    }
  } catch (const std::exception& e) {
    return engine(e);
  }
  return hits;
}

// Counts the map, which has one row for each chunk, and so leaves the FTS5 table unread. Unlike
// the searches, it lets a database error out as an exception.
std::size_t SearchIndex::document_count() const {
  std::lock_guard lock(reader_mutex_);
  auto st = reader_->prepare("SELECT COUNT(*) FROM search_doc_note");
  st.step();
  return static_cast<std::size_t>(st.column_int64(0));
}

// Creates the single row, id 1, that the two functions below update. OR IGNORE keeps an existing
// row with its flags and times, so it can run at every open.
SearchIndex::Done ensure_meta_row(const db::Database& db) {
  return meta_write(db,
                    "INSERT OR IGNORE INTO search_index_meta (id, schema_version, last_rebuild_at, rebuild_required, "
                    "rebuild_in_progress, last_indexed_at) VALUES (1, 3, NULL, 0, 0, NULL)",
                    std::nullopt);
}

// Writes both flags at once, so the caller must pass the present value of the one it does not mean
// to change.
SearchIndex::Done set_rebuild_flags(const db::Database& db, bool rebuild_required, bool rebuild_in_progress) {
  return meta_write(db, "UPDATE search_index_meta SET rebuild_required = ?1, rebuild_in_progress = ?2 WHERE id = 1",
                    std::make_pair(rebuild_required, rebuild_in_progress));
}

// Ends a rebuild in progress but leaves rebuild_required as it is; clearing that takes
// set_rebuild_flags. The time is in UTC, as SQLite's datetime('now') gives it.
SearchIndex::Done mark_indexed_now(const db::Database& db) {
  return meta_write(db,
                    "UPDATE search_index_meta SET last_indexed_at = datetime('now'), rebuild_in_progress = 0 "
                    "WHERE id = 1",
                    std::nullopt);
}

}  // namespace tolvarek_desktop::services
