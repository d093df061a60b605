#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/secure_buffer.h"
#include "database/database.h"
#include "domain/result.h"
#include "services/background_worker.h"

namespace tolvarek_desktop::services {

// The error of every full-text index operation; `display()` is the text callers show.
class SearchIndexError {
 public:
  enum class Kind { Database, Io, Engine, QueryParser, Schema };
  SearchIndexError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "database error: {}", "io error: {}", "fts5 error: {}", "query parser error: {}", "schema error: {}"
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
};

// One chunk of a session note as the index stores it.
struct IndexedChunk {
  std::int64_t chunk_id = 0;
  std::int64_t note_id = 0;
  std::int64_t patient_id = 0;
  std::string patient_first_name;
  std::string patient_last_name;
  std::int64_t session_date = 0;  // seconds since the epoch, 0 when unknown
  std::int64_t chunk_index = 0;
  std::string body;
};

// A document found by `search`: the stored fields the global search reads, and the BM25
// relevance (higher is better, comparable within one search only).
struct SearchIndexHit {
  float score = 0.0F;
  std::int64_t chunk_id = 0;
  std::int64_t note_id = 0;
  std::int64_t patient_id = 0;
  std::string patient_first_name;
  std::string patient_last_name;
  std::int64_t session_date = 0;
  std::int64_t chunk_index = 0;
  std::string snippet;
};

inline constexpr std::size_t kSnippetChars = 200;

// The full-text index of note chunks: an FTS5 table in an encrypted SQLCipher file of its own,
// "<db dir>/search-index/index.db3", under a key derived from the vault's master key. Chunks,
// snippets and names are never on disk in the clear. The index is a derived cache: a file that
// does not open under the key, or holds another schema, is wiped and created again, and the
// worker's rebuild refills it. One writer (the search-index worker) and any number of searches
// may run at once; each side has its own connection.
class SearchIndex {
 public:
  using Opened = domain::Result<std::shared_ptr<SearchIndex>, SearchIndexError>;
  using Done = std::optional<SearchIndexError>;

  // Opens the index beside the vault at `db_path` and makes sure the bookkeeping row exists.
  static Opened open_or_create(const db::Database& db, const std::string& db_path);
  // The index file inside `dir` under `key` (32 bytes), without the vault's bookkeeping.
  static Opened open_in(const std::filesystem::path& dir, crypto::SecureBuffer key);

  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // Replaces the one document of a chunk, committed at once.
  Done index_note_chunk(const IndexedChunk& chunk);
  // Replaces every document of a note by `chunks` in one transaction (an empty list removes
  // the note).
  Done replace_note(std::int64_t note_id, const std::vector<IndexedChunk>& chunks);
  Done delete_note(std::int64_t note_id);
  // Adds the documents of a note the index does not hold (the rebuild, right after `clear`), in
  // one transaction and without the deletes of `replace_note`.
  Done add_note(const std::vector<IndexedChunk>& chunks);
  // Removes every document.
  Done clear();

  // At most `limit` hits, best first. `query` is the user's syntax (see search_query.h); a text
  // the parser refuses fails with QueryParser.
  domain::Result<std::vector<SearchIndexHit>, SearchIndexError> search(std::string_view query, std::size_t limit) const;
  // The same with an expression already built for MATCH (an empty one matches nothing).
  domain::Result<std::vector<SearchIndexHit>, SearchIndexError> search_expression(const std::string& expression,
                                                                                  std::size_t limit) const;

  std::size_t document_count() const;
  const std::filesystem::path& directory() const { return dir_; }

  // Readers see every commit at once; kept for the worker's end-of-batch step.
  Done reload() const { return std::nullopt; }

 private:
  SearchIndex(std::filesystem::path dir, crypto::SecureBuffer key, std::unique_ptr<db::Connection> writer,
              std::unique_ptr<db::Connection> reader);
  Done write_note_locked(std::int64_t note_id, const std::vector<IndexedChunk>& chunks);

  std::filesystem::path dir_;
  crypto::SecureBuffer key_;
  mutable std::mutex writer_mutex_;
  std::unique_ptr<db::Connection> writer_;
  // The writer's statements, prepared once; declared after the connection so they go first.
  struct WriterStatements;
  std::unique_ptr<WriterStatements> statements_;
  WriterStatements& statements();
  mutable std::mutex reader_mutex_;
  std::unique_ptr<db::Connection> reader_;
};

// "<dir of db_path>/search-index" ("." when the path has no parent).
std::filesystem::path search_index_dir(const std::string& db_path);
// Creates the directory with its parents when missing and sets it to 0700.
std::error_code ensure_private_dir(const std::filesystem::path& dir);
// HKDF-SHA256(master key, "tolvarek-search-index-v1"), 32 bytes.
crypto::SecureBuffer derive_search_index_key(std::span<const unsigned char> master_key);

// The single bookkeeping row of `search_index_meta` in the vault.
SearchIndex::Done ensure_meta_row(const db::Database& db);
SearchIndex::Done set_rebuild_flags(const db::Database& db, bool rebuild_required, bool rebuild_in_progress);
SearchIndex::Done mark_indexed_now(const db::Database& db);

// First `max_chars` code points of `text`, never cut inside a character.
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace tolvarek_desktop::services
