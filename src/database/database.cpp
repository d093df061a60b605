#include "database/database.h"

#include <sqlite3.h>

#include <cstring>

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
[[noreturn]] void throw_sql(sqlite3* db, int rc) {
  throw SqlError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}
}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) throw_sql(db_, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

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
std::string Statement::column_text(int col) const {
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqlError(rc, msg);
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

std::unique_ptr<Connection> open_encrypted_connection(const std::string& path, const RawKey& key) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  auto conn = std::make_unique<Connection>(handle);
  if (rc != SQLITE_OK) throw DatabaseError(DatabaseError::Kind::Sqlite, sqlite3_errstr(rc));
  static const char* hex = "0123456789abcdef";
  std::string pragma = "PRAGMA key = \"x'";
  for (unsigned char b : key) {
    pragma += hex[b >> 4];
    pragma += hex[b & 15];
  }
  pragma += "'\";";
  try {
    conn->exec(pragma);
    std::memset(pragma.data(), 0, pragma.size());
    std::string cipher;
    {
      Statement st(handle, "PRAGMA cipher_version;");
      if (st.step()) cipher = st.column_text(0);
    }
    if (cipher.empty()) {
      throw DatabaseError(DatabaseError::Kind::Sqlite, "SQLCipher is not active: refusing to open the vault");
    }
    sqlite3_busy_timeout(handle, 5000);
    // A wrong key shows on the first read of the schema.
    conn->exec("SELECT count(*) FROM sqlite_master;");
    conn->exec("PRAGMA foreign_keys=ON;");
  } catch (const SqlError& e) {
    std::memset(pragma.data(), 0, pragma.size());
    throw DatabaseError(DatabaseError::Kind::Sqlite, e.what());
  }
  return conn;
}

struct PoolState {
  std::string path;
  RawKey key{};
  std::size_t max_connections = 8;
  std::size_t open_count = 0;
  std::mutex mutex;
  std::condition_variable available;
  std::vector<std::unique_ptr<Connection>> idle;
  ~PoolState() { std::memset(key.data(), 0, key.size()); }
};

Database::Lease::Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Database::Lease::~Lease() {
  if (!pool_ || !conn_) return;
  std::lock_guard lock(pool_->mutex);
  pool_->idle.push_back(std::move(conn_));
  pool_->available.notify_one();
}

Database Database::open(const std::string& path, const RawKey& key, std::size_t max_connections) {
  auto pool = std::make_shared<PoolState>();
  pool->path = path;
  pool->key = key;
  pool->max_connections = max_connections == 0 ? 1 : max_connections;
  auto first = open_encrypted_connection(path, key);
  first->exec("PRAGMA journal_mode=WAL;");
  pool->idle.push_back(std::move(first));
  pool->open_count = 1;
  return Database(std::move(pool));
}

Database::Lease Database::connection() const {
  std::unique_lock lock(pool_->mutex);
  while (true) {
    if (!pool_->idle.empty()) {
      auto conn = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      return Lease(pool_, std::move(conn));
    }
    if (pool_->open_count < pool_->max_connections) {
      ++pool_->open_count;
      lock.unlock();
      try {
        return Lease(pool_, open_encrypted_connection(pool_->path, pool_->key));
      } catch (const DatabaseError& e) {
        std::lock_guard relock(pool_->mutex);
        --pool_->open_count;
        throw DatabaseError(DatabaseError::Kind::Pool, e.display());
      }
    }
    if (pool_->available.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout && pool_->idle.empty()) {
      throw DatabaseError(DatabaseError::Kind::Pool, "timed out waiting for a connection");
    }
  }
}

const std::string& Database::path() const { return pool_->path; }

}  // namespace tolvarek_desktop::db
