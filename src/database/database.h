#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvarek_desktop::db {

// A failure reported by the SQL engine, carrying its result code.
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, std::string message, int extended_code = 0)
      : std::runtime_error(std::move(message)),
        code_(code),
        extended_code_(extended_code == 0 ? code : extended_code) {}
  int code() const { return code_; }
  // The engine's extended result code (SQLITE_CONSTRAINT_FUNCTION rather than SQLITE_CONSTRAINT).
  int extended_code() const { return extended_code_; }
  // A single-row query found no row.
  bool is_no_rows() const { return code_ == kNoRows; }
  static constexpr int kNoRows = -1;
  static SqlError no_rows() { return SqlError(kNoRows, "Query returned no rows"); }

 private:
  int code_;
  int extended_code_;
};

// The error of the database layer; the command layer only shows its display text.
struct DatabaseError : std::exception {
  enum class Kind { Sqlite, Pool, Migration, NewerSchema, Argon2, Io };
  Kind kind;
  std::string detail;
  // The engine's result code behind a Sqlite error (0 when there is none).
  int sqlite_code = 0;
  DatabaseError(Kind k, std::string d, int code = 0)
      : kind(k), detail(std::move(d)), sqlite_code(code), text_(make_display(k, detail)) {}
  const std::string& display() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // The key does not open the file: the engine said SQLITE_NOTADB. Nothing else counts as a
  // wrong password or code.
  bool wrong_key() const;

 private:
  static std::string make_display(Kind k, const std::string& d);
  std::string text_;
};

class Connection;

// A prepared statement; throws SqlError on failure.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  // A statement of `Connection::prepare_kept` goes back to its connection, reset, its bindings
  // cleared; any other is finalized.
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);
  Statement& bind_blob(int index, const void* data, std::size_t size);
  // Advances one row: true while a row is available.
  bool step();
  void reset();

  bool column_is_null(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  std::vector<unsigned char> column_blob(int col) const;

  // Reading a row by column name, with the stored type checked. The index of the result column
  // called `name`; SqlError "Invalid column name: {name}" when there is none.
  int column_index(std::string_view name) const;
  enum class ValueType { Integer, Real, Text, Blob, Null };
  ValueType column_type(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, Connection* keeper, std::string sql)
      : db_(db), stmt_(stmt), keeper_(keeper), sql_(std::move(sql)) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  Connection* keeper_ = nullptr;
  std::string sql_;  // the text it is kept under, for a kept statement
};

// One open SQLCipher connection.
class Connection {
 public:
  explicit Connection(sqlite3* handle) : db_(handle) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // The same, but kept by the connection once done with, for the next use of the same text, which
  // then skips parsing and planning it again (a join's plan costs more than its run). For texts
  // fixed in the code, on the paths where that cost counts; a statement in use is never handed
  // out twice (a use meanwhile prepares its own). Each must end before its connection.
  Statement prepare_kept(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  // How many statements are kept, waiting for their next use.
  std::size_t kept_count() const { return kept_.size(); }
  static constexpr std::size_t kMaxKept = 32;

 private:
  friend class Statement;
  // Takes back a kept statement once done with; finalizes it when one of its text is already
  // kept or the connection keeps enough.
  void keep(std::string sql, sqlite3_stmt* stmt) noexcept;
  sqlite3* db_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
};

// The raw 32-byte vault key.
using RawKey = std::array<unsigned char, 32>;

class MasterKey;

// Settings of the connection pool. Production uses the defaults; tests shorten the waits.
struct PoolOptions {
  std::size_t max_connections = 8;
  std::chrono::milliseconds checkout_timeout{30'000};
  std::chrono::milliseconds max_lifetime{30 * 60'000};
  std::chrono::milliseconds idle_timeout{10 * 60'000};
  // Set on every connection before anything else runs on it: the pooled connections share
  // writes, and a writer that finds the file locked waits instead of failing with SQLITE_BUSY.
  std::chrono::milliseconds busy_timeout{30'000};
};

// Opens one encrypted connection with the raw key and prepares it as every pooled connection is:
// busy timeout, then PRAGMA key / foreign_keys=ON / journal_mode=WAL, a read of sqlite_master
// (a wrong key fails here with SQLITE_NOTADB) and normalize_search. Refuses plain SQLite: when
// PRAGMA cipher_version answers nothing, the calls did not reach SQLCipher and the file would be
// written in the clear. Throws DatabaseError (Sqlite).
std::unique_ptr<Connection> open_encrypted_connection(const std::string& path, const RawKey& key);
std::unique_ptr<Connection> open_encrypted_connection(const std::string& path, const RawKey& key,
                                                      std::chrono::milliseconds busy_timeout);

// Opens one probe connection outside any pool, prepares it like a pooled one and closes it.
// Creates the file when there is none. Throws DatabaseError (Sqlite).
void validate_sqlcipher_key(const std::string& path, const RawKey& key);

// Handle of the open vault: a pool of prepared connections and a copy of the master key. Copies
// share the same pool, which closes when the last copy is dropped.
class Database {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<struct PoolState> pool, std::unique_ptr<Connection> conn,
          std::chrono::steady_clock::time_point created);
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }
    // Closes the connection instead of handing it back (its settings may be off).
    void discard();

   private:
    std::shared_ptr<struct PoolState> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_;
  };

  // Opens the pool on `path` with `key` and fills it; the schema is left as it is.
  static Database open(const std::string& path, const RawKey& key, std::size_t max_connections = 8);
  static Database open(const std::string& path, const RawKey& key, const PoolOptions& options);

  // The vault under its master key: probe connection, filled pool, schema migrations. The caller's
  // key is wiped before returning, on success and on failure.
  static Database from_master_key(const std::string& path, MasterKey&& key, const PoolOptions& options = {});
  // Unwraps the master key from the ".mkw" beside `path` with `password` ("io error: " and the
  // key file's text when that fails), then as from_master_key.
  static Database from_password(const std::string& path, std::string_view password, const PoolOptions& options = {});

  // Takes a connection, waiting at most the pool's time-out. Call on a blocking thread.
  Lease connection() const;
  const std::string& path() const;

  // Brings the schema up to date on one pooled connection (DatabaseError Migration/NewerSchema/Pool).
  void run_migrations() const;
  // Wraps this vault's master key under `new_password` into the ".mkw" of `db_path`; the database
  // file and its key do not change. Throws DatabaseError (Io).
  void rekey(const std::string& db_path, std::string_view new_password) const;
  // A copy of the master key (wiped when the copy is dropped).
  MasterKey master_key() const;
  const RawKey& raw_key() const;

  // Identity of the shared pool: copies of one handle are the same vault opening.
  std::weak_ptr<const void> identity() const;
  bool same_pool(const Database& other) const { return pool_ == other.pool_; }

  struct Stats {
    std::size_t open = 0;
    std::size_t idle = 0;
    std::size_t opened_total = 0;
  };
  Stats stats() const;

 private:
  explicit Database(std::shared_ptr<struct PoolState> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<struct PoolState> pool_;
};

}  // namespace tolvarek_desktop::db
