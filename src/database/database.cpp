#include "database/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "database/disk_full.h"
#include "domain/text.h"
#include "logging/log.h"
#include "runtime/disk_full.h"
#include "runtime/env.h"

namespace tolvarek_desktop::db {

std::string DatabaseError::make_display(Kind k, const std::string& d) {
  switch (k) {
    case Kind::Sqlite: return "sqlite error: " + d;
    case Kind::Pool: return "connection pool error: " + d;
    case Kind::Migration: return "migration error: " + d;
    case Kind::NewerSchema: return "database schema is from a newer version of the application";
    case Kind::Argon2: return "argon2 error: " + d;
    case Kind::Io: return "io error: " + d;
  }
  return d;
}

namespace {
thread_local bool t_disk_full_seen = false;

// The system error a file of the connection last met: the engine keeps it per file, while its
// connection-wide one is the thread's errno when the error was reported, which the rollback's own
// calls may have changed since.
int file_errno(sqlite3* db, int pointer_op) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", pointer_op, &file) != SQLITE_OK || file == nullptr || file->pMethods == nullptr)
    return 0;
  int err = 0;
  if (file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &err) != SQLITE_OK) return 0;
  return err;
}

bool engine_disk_full(sqlite3* db, int rc) {
  bool full = (rc & 0xff) == SQLITE_FULL;
  if (!full && (rc & 0xff) == SQLITE_IOERR && db != nullptr) {
    full = runtime::is_disk_full_errno(sqlite3_system_errno(db)) ||
           runtime::is_disk_full_errno(file_errno(db, SQLITE_FCNTL_FILE_POINTER)) ||
           runtime::is_disk_full_errno(file_errno(db, SQLITE_FCNTL_JOURNAL_POINTER));
  }
  if (full) t_disk_full_seen = true;
  return full;
}

[[noreturn]] void throw_sql(sqlite3* db, int rc) {
  const int extended = db ? sqlite3_extended_errcode(db) : rc;
  engine_disk_full(db, extended);
  throw SqlError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), extended);
}
}  // namespace

bool disk_full_seen_on_this_thread() { return t_disk_full_seen; }
void reset_disk_full_seen_on_this_thread() { t_disk_full_seen = false; }
bool is_disk_full(const SqlError& error) { return (error.code() & 0xff) == SQLITE_FULL || t_disk_full_seen; }

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
}

Statement::~Statement() {
  if (keeper_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  keeper_->keep(std::move(sql_), stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sql(db_, rc);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  int rc = sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
  return *this;
}

std::vector<unsigned char> Statement::column_blob(int col) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

int Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column && name == column) return i;
  }
  throw SqlError(SQLITE_RANGE, "Invalid column name: " + std::string(name));
}

Statement::ValueType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

std::string Statement::column_text(int col) const {
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

Connection::~Connection() {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Statement Connection::prepare_kept(std::string_view sql) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      std::string text = std::move(it->first);
      kept_.erase(it);
      return Statement(db_, stmt, this, std::move(text));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw_sql(db_, rc);
  }
  return Statement(db_, stmt, this, std::string(sql));
}

void Connection::keep(std::string sql, sqlite3_stmt* stmt) noexcept {
  const bool known = std::any_of(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == sql; });
  if (known || kept_.size() >= kMaxKept) {
    sqlite3_finalize(stmt);
    return;
  }
  try {
    kept_.emplace_back(std::move(sql), stmt);
  } catch (...) {
    sqlite3_finalize(stmt);
  }
}

void Connection::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    engine_disk_full(db_, sqlite3_extended_errcode(db_));
    throw SqlError(rc, msg);
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

namespace {

constexpr std::chrono::milliseconds kDefaultBusyTimeout{30'000};
// The log's size when the engine checkpoints it (1,000 pages of 4 KiB and their frame headers).
constexpr sqlite3_int64 kWriteAheadLogSpace = 4200 * 1024;

// Hex text of the key inside the pragma; wiped by the caller.
std::string key_batch(const RawKey& key) {
  static const char* hex = "0123456789abcdef";
  std::string batch;
  batch.reserve(128);
  batch += "PRAGMA key=\"x'";
  for (unsigned char b : key) {
    batch += hex[b >> 4];
    batch += hex[b & 15];
  }
  batch += "'\";\nPRAGMA foreign_keys=ON;\nPRAGMA journal_mode=WAL;";
  // Re-reading a page from the file means decrypting and authenticating it again: each
  // connection keeps a larger cache of plain pages than the engine's 2 MiB default.
  batch += "\nPRAGMA cache_size=-16384;";
  return batch;
}

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

const char* sql_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
    default: return "TEXT";
  }
}

void refuse_call(sqlite3_context* ctx, const std::string& message) {
  sqlite3_result_error(ctx, message.c_str(), -1);
  sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
}

// Folds a TEXT value like the backend folds a search term. Anything else fails the statement
// (a NULL does not quietly become NULL, which would make a LIKE on it merely false), and so does
// text that is not UTF-8, which would otherwise be folded as U+FFFD and match the wrong rows.
void normalize_search_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1) {
    refuse_call(ctx, "normalize_search expects one argument");
    return;
  }
  const int type = sqlite3_value_type(argv[0]);
  if (type != SQLITE_TEXT) {
    refuse_call(ctx, std::string("normalize_search expects a TEXT argument, got ") + sql_type_name(type));
    return;
  }
  const unsigned char* t = sqlite3_value_text(argv[0]);
  const int n = sqlite3_value_bytes(argv[0]);
  if (!t && n > 0) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
  if (!runtime::is_valid_utf8(text)) {
    refuse_call(ctx, "normalize_search expects valid UTF-8 text");
    return;
  }
  std::string out = domain::text::normalize_for_search(text);
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    sqlite3_result_error_toobig(ctx);
    return;
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Connection set-up shared by the pool and the probe.
void prepare_connection(Connection& conn, const RawKey& key, std::chrono::milliseconds busy_timeout) {
  sqlite3* handle = conn.raw();
  sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout.count()));
  std::string cipher;
  {
    Statement st(handle, "PRAGMA cipher_version;");
    if (st.step()) cipher = st.column_text(0);
  }
  if (cipher.empty()) {
    throw DatabaseError(DatabaseError::Kind::Sqlite, "SQLCipher is not active: refusing to open the vault");
  }
  std::string batch = key_batch(key);
  try {
    conn.exec(batch);
  } catch (...) {
    wipe(batch);
    throw;
  }
  wipe(batch);
  {
    Statement probe(handle, "SELECT COUNT(*) FROM sqlite_master");
    probe.step();
  }
  int rc = sqlite3_create_function_v2(handle, "normalize_search", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      normalize_search_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(handle));
}

// The write-ahead log starts empty at each opening and grows by a few pages at every commit, and
// on this file system each commit's flush of a grown file also commits the journal of its new
// size and blocks. Written ahead (zeros, up to the size at which it is checkpointed and rewritten
// from its start), its commits overwrite blocks already there. Done under the write lock, so that
// no frame is being appended meanwhile; skipped when another writer holds it. A log's tail past
// its last frame is never read as frames: its salts and checksums do not match.
void write_ahead_log_space(Connection& conn, std::chrono::milliseconds busy_timeout) {
  sqlite3* handle = conn.raw();
  sqlite3_busy_timeout(handle, 0);
  if (sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal != nullptr &&
        wal->pMethods != nullptr) {
      int chunk = static_cast<int>(kWriteAheadLogSpace);
      wal->pMethods->xFileControl(wal, SQLITE_FCNTL_CHUNK_SIZE, &chunk);
      sqlite3_int64 size = kWriteAheadLogSpace;
      wal->pMethods->xFileControl(wal, SQLITE_FCNTL_SIZE_HINT, &size);
      chunk = 0;  // later truncations (a checkpoint's) keep their own size
      wal->pMethods->xFileControl(wal, SQLITE_FCNTL_CHUNK_SIZE, &chunk);
    }
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout.count()));
}

}  // namespace

bool DatabaseError::wrong_key() const { return kind == Kind::Sqlite && sqlite_code == SQLITE_NOTADB; }

std::unique_ptr<Connection> open_encrypted_connection(const std::string& path, const RawKey& key,
                                                      std::chrono::milliseconds busy_timeout) {
  sqlite3* handle = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto conn = std::make_unique<Connection>(handle);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    throw DatabaseError(DatabaseError::Kind::Sqlite, msg, rc);
  }
  try {
    prepare_connection(*conn, key, busy_timeout);
  } catch (const SqlError& e) {
    throw DatabaseError(DatabaseError::Kind::Sqlite, e.what(), e.code());
  }
  return conn;
}

std::unique_ptr<Connection> open_encrypted_connection(const std::string& path, const RawKey& key) {
  return open_encrypted_connection(path, key, kDefaultBusyTimeout);
}

namespace {

// The path as the path of a "file:" address: every byte outside the unreserved set escaped.
std::string uri_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Reads the first page of the existing file at `path` under `key`, read-only and "immutable":
// without the journal and its shared memory. A read-write connection would open the write-ahead
// log too, and its close, finding no frame the key reads, would delete the log and its rows.
void check_key_on_main_file(const std::string& path, const RawKey& key) {
  sqlite3* handle = nullptr;
  const std::string uri = "file:" + uri_path(path) + "?immutable=1";
  int rc =
      sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
  Connection conn(handle);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    throw DatabaseError(DatabaseError::Kind::Sqlite, msg, rc);
  }
  std::string batch = key_batch(key);
  batch.resize(batch.find(';') + 1);  // the key alone: nothing else is asked of this file
  try {
    conn.exec(batch);
    wipe(batch);
    // Only the header of the first page: the rest of a vault may still be in its log.
    Statement probe(handle, "PRAGMA user_version");
    probe.step();
  } catch (const SqlError& e) {
    wipe(batch);
    throw DatabaseError(DatabaseError::Kind::Sqlite, e.what(), e.code());
  }
}

}  // namespace

void validate_sqlcipher_key(const std::string& path, const RawKey& key) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A vault being made has no file yet (or an empty one): its first connection makes it.
  if (!ec && size > 0) check_key_on_main_file(path, key);
  else open_encrypted_connection(path, key, kDefaultBusyTimeout);
}

struct PoolState {
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
    Clock::time_point returned;
  };

  std::string path;
  RawKey key{};
  PoolOptions options;
  std::size_t open_count = 0;
  std::size_t opened_total = 0;
  std::string last_error;
  std::mutex mutex;
  std::condition_variable available;
  std::vector<Idle> idle;

  ~PoolState() { explicit_bzero(key.data(), key.size()); }

  std::unique_ptr<Connection> open_one() { return open_encrypted_connection(path, key, options.busy_timeout); }

  bool expired(const Idle& c, Clock::time_point now) const {
    return now - c.created >= options.max_lifetime || now - c.returned >= options.idle_timeout;
  }
};

Database::Lease::Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> conn,
                       std::chrono::steady_clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

Database::Lease::~Lease() {
  if (!pool_ || !conn_) return;
  // A connection left inside a transaction would block every writer.
  if (!sqlite3_get_autocommit(conn_->raw())) sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard lock(pool_->mutex);
  pool_->idle.push_back({std::move(conn_), created_, PoolState::Clock::now()});
  pool_->available.notify_one();
}

void Database::Lease::discard() {
  if (!pool_ || !conn_) return;
  conn_.reset();
  std::lock_guard lock(pool_->mutex);
  --pool_->open_count;
  pool_->available.notify_one();
}

Database Database::open(const std::string& path, const RawKey& key, std::size_t max_connections) {
  PoolOptions options;
  options.max_connections = max_connections;
  return open(path, key, options);
}

Database Database::open(const std::string& path, const RawKey& key, const PoolOptions& options) {
  auto pool = std::make_shared<PoolState>();
  pool->path = path;
  pool->key = key;
  pool->options = options;
  if (pool->options.max_connections == 0) pool->options.max_connections = 1;
  // The pool is filled up front: commands never pay for opening a connection. The first one
  // tells a wrong key apart from a pool problem; the others open side by side.
  auto now = PoolState::Clock::now();
  pool->idle.push_back({pool->open_one(), now, now});
  write_ahead_log_space(*pool->idle.back().conn, pool->options.busy_timeout);
  const std::size_t rest = pool->options.max_connections - 1;
  std::vector<std::unique_ptr<Connection>> opened(rest);
  std::vector<std::string> errors(rest);
  {
    std::vector<std::thread> fillers;
    fillers.reserve(rest);
    for (std::size_t i = 0; i < rest; ++i) {
      fillers.emplace_back([&, i] {
        try {
          opened[i] = pool->open_one();
        } catch (const DatabaseError& e) {
          errors[i] = e.display();
        }
      });
    }
    for (auto& t : fillers) t.join();
  }
  for (std::size_t i = 0; i < rest; ++i) {
    if (!opened[i]) {
      TLOG_ERROR("db", "connection pool error", {"error", errors[i]});
      throw DatabaseError(DatabaseError::Kind::Pool, errors[i]);
    }
    pool->idle.push_back({std::move(opened[i]), now, now});
  }
  pool->open_count = pool->options.max_connections;
  pool->opened_total = pool->open_count;
  return Database(std::move(pool));
}

Database::Lease Database::connection() const {
  using Clock = PoolState::Clock;
  auto deadline = Clock::now() + pool_->options.checkout_timeout;
  std::unique_lock lock(pool_->mutex);
  while (true) {
    while (!pool_->idle.empty()) {
      PoolState::Idle c = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      if (pool_->expired(c, Clock::now())) {
        --pool_->open_count;
        lock.unlock();
        c.conn.reset();
        lock.lock();
        continue;
      }
      lock.unlock();
      // Validity test: an empty batch must run.
      if (sqlite3_exec(c.conn->raw(), "", nullptr, nullptr, nullptr) == SQLITE_OK) {
        return Lease(pool_, std::move(c.conn), c.created);
      }
      c.conn.reset();
      lock.lock();
      --pool_->open_count;
    }
    if (pool_->open_count < pool_->options.max_connections) {
      ++pool_->open_count;
      lock.unlock();
      auto created = Clock::now();
      try {
        auto conn = pool_->open_one();
        lock.lock();
        ++pool_->opened_total;
        lock.unlock();
        return Lease(pool_, std::move(conn), created);
      } catch (const DatabaseError& e) {
        lock.lock();
        --pool_->open_count;
        pool_->last_error = e.display();
        TLOG_ERROR("db", "connection pool error", {"error", e.display()});
        // Try again shortly, until the checkout time-out.
        pool_->available.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
      }
    } else if (pool_->available.wait_until(lock, deadline) == std::cv_status::timeout && pool_->idle.empty() &&
               pool_->open_count >= pool_->options.max_connections) {
      // fall through to the deadline check below
    }
    if (Clock::now() >= deadline && pool_->idle.empty()) {
      std::string msg = "timed out waiting for connection";
      if (!pool_->last_error.empty()) msg += ": " + pool_->last_error;
      throw DatabaseError(DatabaseError::Kind::Pool, msg);
    }
  }
}

const std::string& Database::path() const { return pool_->path; }
const RawKey& Database::raw_key() const { return pool_->key; }
std::weak_ptr<const void> Database::identity() const { return std::static_pointer_cast<const void>(pool_); }

Database::Stats Database::stats() const {
  std::lock_guard lock(pool_->mutex);
  return {pool_->open_count, pool_->idle.size(), pool_->opened_total};
}

}  // namespace tolvarek_desktop::db
