/*
 * Opens a vault whose SQLCipher key is derived straight from the password and .salt, and converts
 * it to a random master key held in .mkw. migrate_legacy_vault chains open_legacy and
 * run_migration, which advances a marker file as it backs up, re-keys and saves the key. The
 * marker, .bak, .mkw and .salt beside the database are the state shared between runs. After an
 * interruption resume_migration reads them and picks finalize_cleanup or rollback, so it has to
 * run before the vault is opened.
 */
#include "database/legacy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "crypto/encoding.h"
#include "database/key_files/mkw_file.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::db {

namespace fs = std::filesystem;
using runtime::path_with_suffix;
using runtime::read_small_file;
using runtime::SmallFile;
using runtime::write_atomic;

namespace {

constexpr const char* kLog = "db";

// Follows symbolic links, and a stat failure of whatever cause reads as "not there".
bool file_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The error_code overload keeps a failed removal from throwing; a file that is already gone is not
// an error for it.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

// A rename survives a power loss only once its directory is flushed too. This is best effort: a
// directory that cannot be opened or synced is passed over. A bare file name has an empty parent
// path, hence ".".
void fsync_dir_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

// Byte copy of `from` to `to` (created 0600, truncated), flushed to disk before returning.
void copy_flushed(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw_errno(errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // close may overwrite errno, so the cause is saved first.
    int err = errno;
    ::close(in);
    throw_errno(err);
  }
  // Takes the error by value, so errno is read before the two closes can change it. It does not
  // return.
  auto fail = [&](int err) {
    ::close(in);
    ::close(out);
    throw_errno(err);
  };
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    // write may accept fewer bytes than offered: with n = 65536 and a first write of 40000, the
    // next pass offers the remaining 25536 from offset 40000.
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      off += w;
    }
  }
  // The data must be on disk before a caller renames the copy; otherwise a crash could leave the
  // final name on an incomplete file.
  if (::fsync(out) != 0) fail(errno);
  ::close(in);
  // close can still report a delayed write error, so its result counts as part of the copy.
  if (::close(out) != 0) throw_errno(errno);
}

// Replaces `target` by a flushed copy of `from`, through a temporary file and a rename.
void replace_with_copy(const fs::path& from, const fs::path& target, std::string_view tmp_suffix) {
  const fs::path tmp = path_with_suffix(target, tmp_suffix);
  // A failure up to this point leaves the target untouched; the rename then swaps it in one step,
  // so the name holds either the old or the new content.
  copy_flushed(from, tmp);
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw_errno(errno);
  fsync_dir_of(target);
}

// The default observer is an empty std::function, and calling one of those would throw
// std::bad_function_call.
void notify(const MigrationObserver& observer, MigrationStep step) {
  if (observer) observer(step);
}

// SQLite can fail to open without giving a handle, and then the text has to come from the code
// alone.
std::string sqlite_message(sqlite3* db, int rc) { return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc); }

// Moves every WAL frame into the database file and empties the WAL, so that a byte copy of the
// file (or the file alone after a crash) holds the whole database.
void checkpoint_truncate(Connection& conn) {
  Statement st(conn.raw(), "PRAGMA wal_checkpoint(TRUNCATE);");
  // The first column of the result row is the busy flag: 1 means a reader or writer kept the
  // checkpoint from finishing. Going on would leave frames in the WAL that a copy of the main file
  // misses.
  if (st.step() && st.column_int64(0) != 0) throw SqlError(SQLITE_BUSY, "WAL checkpoint could not complete");
}

fs::path bak_tmp_path(const fs::path& db_path) { return path_with_suffix(db_path, ".bak.tmp"); }

}  // namespace

fs::path salt_path_for_db(const fs::path& db_path) {
  const std::string name = db_path.filename().native();
  if (name.empty() || name == "." || name == ".." || !runtime::is_valid_utf8(name)) {
    fs::path p = db_path;
    p.replace_extension("salt");
    return p;
  }
  // The whole name is kept, so "vault.db" gives "vault.db.salt", not "vault.salt".
  return db_path.parent_path() / (name + ".salt");
}

fs::path migration_marker_path(const fs::path& db_path) { return path_with_suffix(db_path, ".migration"); }
fs::path migration_backup_path(const fs::path& db_path) { return path_with_suffix(db_path, ".bak"); }

crypto::SecureBuffer derive_legacy_key_hex(std::string_view password, std::span<const unsigned char> salt) {
  crypto::SecureBuffer raw;
  try {
    // 32 bytes become 64 hex digits, the length SQLCipher takes as a raw key in the x'...' form
    // without running its own derivation on it.
    raw = crypto::argon2id(password, salt, kLegacyArgon2Params, 32);
  } catch (const crypto::Argon2Error& e) {
    throw KeyFileError(KeyFileError::Kind::Malformed, std::string("argon2: ") + e.what());
  }
  return crypto::hex_encode_secret(raw.bytes());
}

std::unique_ptr<Connection> open_legacy(const fs::path& db_path, std::string_view password) {
  SmallFile salt;
  try {
    salt = read_small_file(salt_path_for_db(db_path), 64 * 1024);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, "cannot read .salt: " + e.code().message());
  }
  // Fewer bytes than the file's size means the limit cut the read short. A key derived from part
  // of the salt would be wrong and would look like a mistyped password.
  if (salt.bytes.size() != salt.size) throw KeyFileError(KeyFileError::Kind::Malformed, "argon2: salt is too long");
  crypto::SecureBuffer hex = derive_legacy_key_hex(password, salt.bytes);

  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is wrapped before rc
  // is examined.
  auto conn = std::make_unique<Connection>(handle);
  if (rc != SQLITE_OK) throw KeyFileError(KeyFileError::Kind::Io, "open db: " + sqlite_message(handle, rc));

  crypto::SecureBuffer batch(std::string_view("PRAGMA key=\"x'"));
  {
    std::string_view tail = "'\";\nPRAGMA foreign_keys=ON;\nPRAGMA journal_mode=WAL;";
    // The statement holds the key, so it is built in secure buffers instead of a std::string. The
    // size is 14 + 64 + 52 characters plus 1 for the terminator, 131 in all.
    crypto::SecureBuffer full(batch.size() + hex.size() + tail.size() + 1);
    std::memcpy(full.data(), batch.data(), batch.size());
    std::memcpy(full.data() + batch.size(), hex.data(), hex.size());
    std::memcpy(full.data() + batch.size() + hex.size(), tail.data(), tail.size());
    batch = std::move(full);  // NUL-terminated for sqlite3_exec
  }
  char* err = nullptr;
  // The key statement comes first because SQLCipher needs it before the file is read. Setting the
  // journal mode does read the file, so a wrong key can already show here as SQLITE_NOTADB.
  rc = sqlite3_exec(handle, reinterpret_cast<const char*>(batch.data()), nullptr, nullptr, &err);
  // Both buffers holding the key are cleared before the result is checked, so the error path does
  // not keep them longer.
  batch.clear();
  hex.clear();
  if (rc != SQLITE_OK) {
    // Copied before sqlite3_free releases the text.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw KeyFileError(rc == SQLITE_NOTADB ? KeyFileError::Kind::WrongSecret : KeyFileError::Kind::Io,
                       "PRAGMA key: " + msg);
  }
  {
    // Plain SQLite would ignore the key and read or write the file in the clear.
    std::string cipher;
    try {
      Statement st(handle, "PRAGMA cipher_version;");
      if (st.step()) cipher = st.column_text(0);
    } catch (const SqlError&) {
    }
    if (cipher.empty()) {
      throw KeyFileError(KeyFileError::Kind::Internal,
                         "PRAGMA key: SQLCipher is not active: refusing to open the vault");
    }
  }
  try {
    // Setting a key does not verify it; reading the schema table does, because its page must
    // decrypt. COUNT(*) yields one row even for an empty schema, so a missing row is treated as a
    // failure.
    Statement probe(handle, "SELECT COUNT(*) FROM sqlite_master");
    if (!probe.step()) throw SqlError(SQLITE_ERROR, "no row");
  } catch (const SqlError&) {
    throw KeyFileError(KeyFileError::Kind::WrongSecret, "invalid master password");
  }
  return conn;
}

// Between the re-key and the saving of .mkw this is also true, although the password-derived key
// no longer opens the database. resume_migration therefore has to settle an interrupted run first.
bool migration_needed(const fs::path& db_path) { return !file_exists(mkw_path_for_db(db_path)); }

// These texts are the on-disk marker format that read_migration_state matches; changing one makes
// markers already written read as Absent.
std::string_view migration_state_text(MigrationState s) {
  switch (s) {
    case MigrationState::Absent: return "absent";
    case MigrationState::Started: return "started";
    case MigrationState::RekeyDone: return "rekey_done";
    case MigrationState::Committed: return "committed";
  }
  return "absent";
}

MigrationState read_migration_state(const fs::path& db_path) {
  const fs::path p = migration_marker_path(db_path);
  SmallFile f;
  try {
    f = read_small_file(p, 4096);
  } catch (const std::system_error& e) {
    // No marker is the normal case and is not logged.
    if (e.code().value() != ENOENT) {
      TLOG_WARN(kLog, "failed to read migration marker — treating as Absent", {"error", e.code().message()});
    }
    return MigrationState::Absent;
  }
  std::string_view text(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // A marker cut off by the 4096-byte limit is not matched, even if the part that was read looks
  // like a known state.
  if (f.bytes.size() == f.size) {
    if (text == "started") return MigrationState::Started;
    if (text == "rekey_done") return MigrationState::RekeyDone;
    if (text == "committed") return MigrationState::Committed;
  }
  TLOG_WARN(kLog, "unknown migration marker text — treating as Absent");
  return MigrationState::Absent;
}

void write_migration_state(const fs::path& db_path, MigrationState state) {
  const std::string_view text = migration_state_text(state);
  write_atomic(migration_marker_path(db_path),
               std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Call only once .mkw is saved: without .salt the old key cannot be derived again. The backup goes
// first and is the one removal that throws, and the marker goes last, so a failure or crash before
// that leaves the marker and the next resume_migration repeats the work. Files already gone are
// skipped.
void finalize_cleanup(const fs::path& db_path) {
  const fs::path bak = migration_backup_path(db_path);
  if (file_exists(bak)) {
    std::error_code ec;
    fs::remove(bak, ec);
    if (ec) throw KeyFileError(KeyFileError::Kind::Io, "failed to remove .bak during finalize: " + ec.message());
  }
  remove_quietly(bak_tmp_path(db_path));
  remove_quietly(salt_path_for_db(db_path));
  remove_quietly(migration_marker_path(db_path));
  TLOG_INFO(kLog, "finalize cleanup complete");
}

// Without a .bak the re-key has not begun, since run_migration puts the backup in place first; the
// database is then left alone and just the leftovers go. The marker outlives the restore, so a
// crash in the middle makes resume_migration start it again.
void rollback(const fs::path& db_path) {
  const fs::path bak = migration_backup_path(db_path);
  if (file_exists(bak)) {
    // The .bak was taken after a full checkpoint; any -wal/-shm now belong to the re-keyed file and
    // would corrupt the restored one, so they go before it comes back.
    remove_quietly(path_with_suffix(db_path, "-wal"));
    remove_quietly(path_with_suffix(db_path, "-shm"));
    try {
      // Copied, not renamed, so that .bak stays whole until the restored database is in place.
      replace_with_copy(bak, db_path, ".rollback.tmp");
    } catch (const std::system_error& e) {
      throw KeyFileError(KeyFileError::Kind::Io, "rollback copy failed: " + e.code().message());
    }
    std::error_code ec;
    fs::remove(bak, ec);
    if (ec) throw KeyFileError(KeyFileError::Kind::Io, "failed to remove .bak: " + ec.message());
    fsync_dir_of(db_path);
  }
  remove_quietly(bak_tmp_path(db_path));
  remove_quietly(migration_marker_path(db_path));
  remove_quietly(path_with_suffix(migration_marker_path(db_path), ".tmp"));
  const fs::path mkw = mkw_path_for_db(db_path);
  if (file_exists(mkw)) remove_quietly(mkw);
  remove_quietly(path_with_suffix(mkw, ".tmp"));
  TLOG_INFO(kLog, "rollback complete — DB restored to legacy state");
}

// The presence of .mkw decides the direction, because it is the one lasting copy of the new key.
// With it the conversion can be completed; without it a re-keyed database cannot be opened, and
// the backup is the way back.
bool resume_migration(const fs::path& db_path) {
  const MigrationState state = read_migration_state(db_path);
  const bool mkw = file_exists(mkw_path_for_db(db_path));
  TLOG_INFO(kLog, "resuming interrupted migration", {"path", db_path.string()},
            {"state", std::string(migration_state_text(state))}, {"mkw_exists", mkw});
  switch (state) {
    case MigrationState::Absent: return true;
    case MigrationState::Started:
      if (!mkw) {
        TLOG_WARN(kLog, "crash detected: STARTED state with no .mkw — rolling back");
        rollback(db_path);
        return false;
      }
      TLOG_INFO(kLog, "resuming migration: .mkw present — finalizing cleanup");
      finalize_cleanup(db_path);
      return true;
    case MigrationState::RekeyDone:
      if (!mkw) {
        TLOG_WARN(kLog, "crash detected: REKEY_DONE state with no .mkw — rolling back");
        rollback(db_path);
        return false;
      }
      TLOG_INFO(kLog, "resuming migration: .mkw present — finalizing cleanup");
      finalize_cleanup(db_path);
      return true;
    case MigrationState::Committed:
      TLOG_INFO(kLog, "migration was committed — cleaning up residuals");
      // This marker is written after .mkw is saved, so deleting leftovers is the only step
      // remaining.
      finalize_cleanup(db_path);
      return true;
  }
  return true;
}

// A throw undoes nothing: the marker and files stay as they are for resume_migration to settle.
// `legacy` must be the open, already keyed connection to the database at `db_path`.
MasterKey run_migration(const fs::path& db_path, std::string_view password, Connection& legacy,
                        const MigrationObserver& observer) {
  auto io = [](const std::string& text) { return KeyFileError(KeyFileError::Kind::Io, text); };

  try {
    // Written before anything else changes, so that later interruptions can be recognised.
    write_migration_state(db_path, MigrationState::Started);
  } catch (const std::system_error& e) {
    throw io("failed to write 'started' marker: " + e.code().message());
  }
  notify(observer, MigrationStep::StartedMarkerWritten);

  const fs::path bak = migration_backup_path(db_path);
  try {
    // The backup copies the main file alone, so the WAL has to be folded into it first.
    checkpoint_truncate(legacy);
  } catch (const SqlError& e) {
    throw io(std::string("failed to backup DB: ") + e.what());
  }
  notify(observer, MigrationStep::WalCheckpointedBeforeCopy);
  try {
    const fs::path tmp = bak_tmp_path(db_path);
    // The copy gets the name .bak only when complete and flushed; rollback relies on this when it
    // restores whatever .bak it finds.
    copy_flushed(db_path, tmp);
    notify(observer, MigrationStep::BackupCopyFlushed);
    if (::rename(tmp.c_str(), bak.c_str()) != 0) throw_errno(errno);
    fsync_dir_of(bak);
  } catch (const std::system_error& e) {
    throw io("failed to backup DB: " + e.code().message());
  }
  notify(observer, MigrationStep::BackupInPlace);
  TLOG_INFO(kLog, "DB backed up — starting PRAGMA rekey", {"db", db_path.string()}, {"backup", bak.string()});

  // Until save_master_key succeeds this key exists in memory only, which is why a crash before
  // then leads to a rollback.
  MasterKey key = MasterKey::generate();
  {
    crypto::SecureBuffer hex = crypto::hex_encode_secret(key.bytes());
    constexpr std::string_view head = "PRAGMA rekey=\"x'";
    constexpr std::string_view tail = "'\";";
    // 16 + 64 + 3 characters plus 1 for the terminator, 84 bytes.
    crypto::SecureBuffer sql(head.size() + hex.size() + tail.size() + 1);
    std::memcpy(sql.data(), head.data(), head.size());
    std::memcpy(sql.data() + head.size(), hex.data(), hex.size());
    std::memcpy(sql.data() + head.size() + hex.size(), tail.data(), tail.size());
    hex.clear();
    char* err = nullptr;
    int rc = sqlite3_exec(legacy.raw(), reinterpret_cast<const char*>(sql.data()), nullptr, nullptr, &err);
    sql.clear();
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errstr(rc);
      sqlite3_free(err);
      throw KeyFileError(KeyFileError::Kind::Internal, "PRAGMA rekey failed: " + msg);
    }
  }
  notify(observer, MigrationStep::Rekeyed);
  try {
    // The re-keyed pages may still sit in the WAL; this puts them in the database file before the
    // marker says the re-key is done.
    checkpoint_truncate(legacy);
  } catch (const SqlError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("PRAGMA rekey failed: ") + e.what());
  }
  notify(observer, MigrationStep::WalCheckpointedAfterRekey);
  TLOG_INFO(kLog, "PRAGMA rekey succeeded");

  try {
    write_migration_state(db_path, MigrationState::RekeyDone);
  } catch (const std::system_error& e) {
    throw io("failed to write 'rekey_done' marker: " + e.code().message());
  }
  notify(observer, MigrationStep::RekeyDoneMarkerWritten);

  // The turning point: once .mkw is in place an interrupted run is completed, not rolled back. The
  // same password now protects the new key.
  save_master_key(db_path, key, password);
  notify(observer, MigrationStep::MkwWritten);
  TLOG_INFO(kLog, ".mkw written");

  try {
    write_migration_state(db_path, MigrationState::Committed);
  } catch (const std::system_error& e) {
    throw io("failed to write 'committed' marker: " + e.code().message());
  }
  notify(observer, MigrationStep::CommittedMarkerWritten);

  finalize_cleanup(db_path);
  notify(observer, MigrationStep::CleanedUp);
  TLOG_INFO(kLog, "migration complete");
  return key;
}

MasterKey migrate_legacy_vault(const fs::path& db_path, std::string_view password, const MigrationObserver& observer) {
  std::unique_ptr<Connection> legacy = open_legacy(db_path, password);
  MasterKey key = run_migration(db_path, password, *legacy, observer);
  // Releases the old connection before the caller opens the vault with the returned key.
  legacy.reset();
  return key;
}

// Leaves the database, .salt and .mkw alone.
void remove_migration_files(const fs::path& db_path) {
  remove_quietly(migration_marker_path(db_path));
  remove_quietly(path_with_suffix(migration_marker_path(db_path), ".tmp"));
  remove_quietly(migration_backup_path(db_path));
  remove_quietly(bak_tmp_path(db_path));
  remove_quietly(path_with_suffix(db_path, ".rollback.tmp"));
}

}  // namespace tolvarek_desktop::db
