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
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvarek_desktop::db {

// A failure reported by the SQL engine, carrying its result code.
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, std::string message) : std::runtime_error(std::move(message)), code_(code) {}
  int code() const { return code_; }
  // A single-row query found no row.
  bool is_no_rows() const { return code_ == kNoRows; }
  static constexpr int kNoRows = -1;
  static SqlError no_rows() { return SqlError(kNoRows, "Query returned no rows"); }

 private:
  int code_;
};

// The error of the database layer; the command layer only shows its display text.
struct DatabaseError : std::exception {
  enum class Kind { Sqlite, Pool, Migration, NewerSchema, Argon2, Io };
  Kind kind;
  std::string detail;
  DatabaseError(Kind k, std::string d) : kind(k), detail(std::move(d)), text_(make_display(k, detail)) {}
  const std::string& display() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  static std::string make_display(Kind k, const std::string& d);
  std::string text_;
};

// A prepared statement; throws SqlError on failure.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);
  // Advances one row: true while a row is available.
  bool step();
  void reset();

  bool column_is_null(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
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
  std::int64_t last_insert_rowid() const;
  int changes() const;

 private:
  sqlite3* db_;
};

// The raw 32-byte vault key.
using RawKey = std::array<unsigned char, 32>;

// Opens one encrypted connection with the raw key and refuses plain SQLite: when PRAGMA
// cipher_version answers nothing, the calls did not reach SQLCipher and the file would be
// written in the clear. Throws DatabaseError.
std::unique_ptr<Connection> open_encrypted_connection(const std::string& path, const RawKey& key);

// Handle of the open vault: a small pool of connections. Copies share the same pool, which
// closes when the last copy is dropped.
class Database {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<struct PoolState> pool, std::unique_ptr<Connection> conn);
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }

   private:
    std::shared_ptr<struct PoolState> pool_;
    std::unique_ptr<Connection> conn_;
  };

  // Opens the vault at `path` with `key` (at most `max_connections` connections).
  static Database open(const std::string& path, const RawKey& key, std::size_t max_connections = 8);

  // Takes a connection, waiting at most the pool's time-out. Call on a blocking thread.
  Lease connection() const;
  const std::string& path() const;

 private:
  explicit Database(std::shared_ptr<struct PoolState> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<struct PoolState> pool_;
};

}  // namespace tolvarek_desktop::db
