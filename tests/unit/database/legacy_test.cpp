/*
 * Exercises the conversion of a vault whose database key comes from the password and a .salt file
 * into one whose master key is stored in an .mkw file. A real encrypted legacy vault is built in a
 * temporary directory, converted, and then judged by its directory listing, its row count and the
 * keys that open it. Progress lives on disk in a marker file, so the crash tests fork a child,
 * kill it at a reported step and let the parent carry on from the files alone. Recovery has a
 * fixed order: resume_migration settles the leftovers first, and only then is migration_needed
 * asked and the conversion run again. Other tests plant plain text files instead, since
 * resume_migration is expected to decide without opening the database.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "crypto/random.h"
#include "database/database.h"
#include "database/key_files/mkw_file.h"
#include "database/legacy.h"
#include "logging/log_test_support.h"
#include "runtime/file_io.h"
#include "support/byte_files.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using db::KeyFileError;
using db::MigrationState;
using db::MigrationStep;
namespace fs = std::filesystem;

namespace {

using tolvarek_test::read_bytes;

constexpr std::string_view kPassword = "mot de passe ancien";
constexpr int kRows = 1500;

// Binary mode keeps the bytes as given, which matters for marker texts ending in "\r\n". The
// stream closes on return, so a caller can read the file straight away.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Derives the key from the salt on disk, so it has to run while the .salt file still exists. Tests
// that need the old key after a conversion compute it beforehand, because converting removes the
// salt.
db::RawKey legacy_raw_key(const fs::path& db_path, std::string_view password) {
  auto salt = read_bytes(db::salt_path_for_db(db_path));
  auto k = crypto::argon2id(password, salt, db::kLegacyArgon2Params, 32);
  db::RawKey raw;
  std::copy(k.data(), k.data() + 32, raw.begin());
  return raw;
}

// A vault as earlier versions left it: .salt beside a database keyed with Argon2id(password, salt),
// in WAL mode, with enough rows to span many pages.
fs::path make_legacy_vault(const fs::path& dir, int rows = kRows) {
  const fs::path db_path = dir / "vandrelix.db3";
  // The inner scope closes the salt file before legacy_raw_key reads it back; with the stream
  // still open, the key could be derived from an unflushed, empty file.
  const auto salt = crypto::random_array<16>();
  {
    std::ofstream out(db::salt_path_for_db(db_path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(salt.data()), salt.size());
  }
  auto conn = db::open_encrypted_connection(db_path.string(), legacy_raw_key(db_path, kPassword));
  conn->exec("PRAGMA journal_mode=WAL;");
  conn->exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);");
  conn->exec("BEGIN;");
  {
    auto st = conn->prepare("INSERT INTO notes (body) VALUES (?)");
    for (int i = 0; i < rows; ++i) {
      st.reset();
      // 1200 repeated letters plus the row number: i = 27 gives 1200 times 'b' followed by "27".
      // The default 1500 rows therefore hold about 1.8 MB of text.
      st.bind(1, std::string_view(std::string(1200, static_cast<char>('a' + i % 26)) + std::to_string(i)));
      st.step();
    }
  }
  conn->exec("COMMIT;");
  return db_path;
}

// Rows committed by a writer that then died: they live only in the -wal file.
constexpr int kWalRows = 100;
// The child commits its rows and leaves through _exit, which skips the connection's destructor. A
// normal close of the last connection would copy the WAL into the database and delete it, and the
// rows would no longer be in the -wal file alone.
void leave_rows_in_wal(const fs::path& db_path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto conn = db::open_encrypted_connection(db_path.string(), legacy_raw_key(db_path, kPassword));
    // Stops SQLite from moving frames into the main file by itself once the WAL grows long enough.
    // Each row below carries 1200 hex characters, made from 600 random bytes.
    conn->exec("PRAGMA wal_autocheckpoint=0;");
    for (int i = 0; i < kWalRows; ++i) conn->exec("INSERT INTO notes (body) VALUES (hex(randomblob(600)));");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed ASSERT returns from this helper only; the calling test still runs on with its next
  // line.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(fs::file_size(runtime::path_with_suffix(db_path, "-wal")), 0u);
}

// Reports whether the key decrypts the whole notes table, not just the first page: summing
// length(body) makes SQLite read the text of each row. A wrong key, a damaged page or an absent
// table all come back as false. On false, *rows keeps its former value, so callers check the
// result before trusting the count.
bool opens_with(const fs::path& db_path, const db::RawKey& key, int* rows = nullptr) {
  try {
    auto conn = db::open_encrypted_connection(db_path.string(), key);
    auto st = conn->prepare("SELECT count(*), sum(length(body)) FROM notes");
    if (!st.step()) return false;
    if (rows) *rows = static_cast<int>(st.column_int64(0));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns bare names in a sorted set, so a test can compare the complete listing: an unexpected
// leftover fails it just as a lost file does, whatever order the directory yields.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// rfind(prefix, 0) can match at position 0 only, which makes it a "starts with" test; the rest of
// the message may vary with the system. An exception of another type is not caught here and fails
// the test through gtest.
template <typename F>
void expect_key_error(F&& f, std::string_view prefix, KeyFileError::Kind kind) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << prefix;
  } catch (const KeyFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    EXPECT_EQ(e.kind(), kind) << e.what();
  }
}

}  // namespace

TEST(LegacySaltPath, BesideTheDatabaseOrByExtension) {
  EXPECT_EQ(db::salt_path_for_db("/d/vandrelix.db3"), fs::path("/d/vandrelix.db3.salt"));
  // The byte 0xff is not valid UTF-8. For such a path the expected salt name replaces the
  // extension (.db3 becomes .salt) instead of being appended to the full name.
  EXPECT_EQ(db::salt_path_for_db(std::string("/d/v\xff.db3")), fs::path(std::string("/d/v\xff.salt")));
}

TEST(LegacyOpen, RightPasswordOpensWrongOneIsAWrongSecret) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = make_legacy_vault(dir.path());
  {
    auto conn = db::open_legacy(db_path, kPassword);
    auto st = conn->prepare("SELECT count(*) FROM notes");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_int64(0), kRows);
  }
  // Taken after the inner scope has closed the connection, so a checkpoint done on closing cannot
  // be mistaken for a change made by the failed open.
  const auto before = read_bytes(db_path);
  try {
    // Differs from the right password by one trailing space, which shows that passwords are not
    // trimmed.
    db::open_legacy(db_path, "mot de passe ancien ");
    FAIL();
  } catch (const KeyFileError& e) {
    EXPECT_TRUE(e.wrong_secret()) << e.what();
    const std::string text = e.what();
    EXPECT_TRUE(text == "invalid master password" || text == "PRAGMA key: file is not a database") << text;
  }
  EXPECT_EQ(read_bytes(db_path), before);
}

// Each failure must be told apart by kind: an unreadable salt or an absent database is Io, a salt
// that can be read but not used is Malformed.
TEST(LegacyOpen, MissingOrShortSaltAndMissingDatabase) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = make_legacy_vault(dir.path());
  const fs::path salt = db::salt_path_for_db(db_path);
  const auto salt_bytes = read_bytes(salt);

  fs::remove(salt);
  const auto files = files_in(dir.path());
  expect_key_error([&] { db::open_legacy(db_path, kPassword); }, "cannot read .salt: ", KeyFileError::Kind::Io);
  // The failed open must not create a fresh salt. A new random one would yield a key that does not
  // fit the existing database.
  EXPECT_EQ(files_in(dir.path()), files);

  // Four bytes are too short a salt for Argon2, so the error comes from the key derivation and not
  // from reading the file.
  write_text(salt, "abcd");
  expect_key_error([&] { db::open_legacy(db_path, kPassword); }, "argon2: ", KeyFileError::Kind::Malformed);

  // A full-length salt lets the derivation succeed, so the failure has to come from opening the
  // database. SQLite creates an absent file unless told otherwise, hence the check that none has
  // appeared.
  tolvarek_test::TempDir empty;
  const fs::path missing = empty.path() / "vandrelix.db3";
  std::ofstream(db::salt_path_for_db(missing), std::ios::binary)
      .write(reinterpret_cast<const char*>(salt_bytes.data()), salt_bytes.size());
  expect_key_error([&] { db::open_legacy(missing, kPassword); }, "open db: ", KeyFileError::Kind::Io);
  EXPECT_FALSE(fs::exists(missing));
}

TEST(LegacyMigration, ConvertsOnceAndLeavesOnlyTheNewScheme) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = make_legacy_vault(dir.path());
  // Must come before the conversion, which deletes the salt this key is derived from.
  const db::RawKey old_key = legacy_raw_key(db_path, kPassword);
  ASSERT_TRUE(db::migration_needed(db_path));

  std::vector<MigrationStep> seen;
  const db::MasterKey key = db::migrate_legacy_vault(db_path, kPassword, [&](MigrationStep s) { seen.push_back(s); });
  // One callback per step; the ten are the same ones the crash matrix below lists. A new step
  // changes this number and needs its own entry there.
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back(), MigrationStep::CleanedUp);

  EXPECT_FALSE(db::migration_needed(db_path));
  // The exact listing also proves that the salt, the marker, the backup copy and the -wal and -shm
  // files are gone.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"vandrelix.db3", "vandrelix.db3.mkw"}));
  int rows = 0;
  EXPECT_TRUE(opens_with(db_path, key.raw(), &rows));
  EXPECT_EQ(rows, kRows);
  EXPECT_FALSE(opens_with(db_path, old_key));
  EXPECT_TRUE(db::load_master_key(db_path, kPassword) == key);
  // The pool opens it too, through the same key.
  auto database = db::Database::open(db_path.string(), key.raw());
  auto conn = database.connection();
  auto st = conn->prepare("SELECT count(*) FROM notes");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), kRows);
}

// The password has to be checked before the first write: had the marker or the copy come earlier,
// the listing or the state would differ here.
TEST(LegacyMigration, WrongPasswordChangesNothing) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = make_legacy_vault(dir.path());
  const auto files = files_in(dir.path());
  const auto bytes = read_bytes(db_path);
  EXPECT_THROW(db::migrate_legacy_vault(db_path, "wrong"), KeyFileError);
  EXPECT_EQ(files_in(dir.path()), files);
  EXPECT_EQ(read_bytes(db_path), bytes);
  EXPECT_EQ(db::read_migration_state(db_path), MigrationState::Absent);
}

TEST(MigrationMarker, ReadsTrimmedExactTextsOnly) {
  tolvarek_test::CaptureLayer* capture = nullptr;
  auto layer = std::make_shared<tolvarek_test::CaptureLayer>();
  capture = layer.get();
  logging::PipelineOptions options;
  options.console = nullptr;
  options.extra_layers.push_back(layer);
  tolvarek_test::ScopedPipeline pipeline(std::move(options));

  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  EXPECT_EQ(db::read_migration_state(db_path), MigrationState::Absent);
  // A vault without a marker is the normal case and must not log a warning; unknown text, tested
  // next, must.
  EXPECT_TRUE(capture->records().empty());

  // Surrounding whitespace is dropped, then the text has to match in full and in case. The last
  // three entries fail that, which accounts for the three warnings counted after the loop.
  const std::pair<std::string_view, MigrationState> cases[] = {{"started", MigrationState::Started},
                                                               {"rekey_done\n", MigrationState::RekeyDone},
                                                               {"  committed \r\n", MigrationState::Committed},
                                                               {"REKEY_DONE", MigrationState::Absent},
                                                               {"", MigrationState::Absent},
                                                               {"rekey", MigrationState::Absent}};
  for (auto [text, state] : cases) {
    write_text(db::migration_marker_path(db_path), text);
    EXPECT_EQ(db::read_migration_state(db_path), state) << text;
  }
  EXPECT_EQ(capture->with_message("unknown migration marker text — treating as Absent").size(), 3u);

  // The order also tests replacement: "committed" (9 characters) follows "rekey_done" (10), so a
  // write that did not truncate would leave a stray "e" for the raw comparison below to find.
  for (MigrationState s : {MigrationState::Started, MigrationState::RekeyDone, MigrationState::Committed}) {
    db::write_migration_state(db_path, s);
    EXPECT_EQ(db::read_migration_state(db_path), s);
  }
  const auto raw = read_bytes(db::migration_marker_path(db_path));
  EXPECT_EQ(std::string(raw.begin(), raw.end()), "committed");
}

// With a marker present, the .mkw file decides the direction. If it exists the conversion is
// finished forward and the result is true; if not, the copy is put back when there is one, the
// salt stays and the result is false.
TEST(MigrationResume, RepairsEachLeftoverStateAsDocumented) {
  struct Case {
    const char* name;
    const char* marker;  // nullptr: no marker
    bool bak, mkw, salt;
    bool expected_result;
    std::set<std::string> remaining;
    bool db_equals_bak;
  };
  const Case cases[] = {
      {"nothing in progress", nullptr, false, true, false, true, {"vandrelix.db3", "vandrelix.db3.mkw"}, false},
      {"started, no mkw", "started", true, false, true, false, {"vandrelix.db3", "vandrelix.db3.salt"}, true},
      {"started, mkw", "started", true, true, true, true, {"vandrelix.db3", "vandrelix.db3.mkw"}, false},
      {"rekey_done, no mkw", "rekey_done", true, false, true, false, {"vandrelix.db3", "vandrelix.db3.salt"}, true},
      {"rekey_done, nothing to restore",
       "rekey_done",
       false,
       false,
       true,
       false,
       {"vandrelix.db3", "vandrelix.db3.salt"},
       false},
      {"rekey_done, mkw", "rekey_done", true, true, true, true, {"vandrelix.db3", "vandrelix.db3.mkw"}, false},
      {"committed", "committed", true, true, true, true, {"vandrelix.db3", "vandrelix.db3.mkw"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tolvarek_test::TempDir dir;
    const fs::path db_path = dir.path() / "vandrelix.db3";
    // The two texts differ so that the final comparison can tell a restored copy from an untouched
    // database.
    write_text(db_path, "current database bytes");
    if (c.marker) write_text(db::migration_marker_path(db_path), c.marker);
    if (c.bak) write_text(db::migration_backup_path(db_path), "legacy database bytes");
    if (c.mkw) write_text(db::mkw_path_for_db(db_path), "wrapped key");
    if (c.salt) write_text(db::salt_path_for_db(db_path), "salt bytes");
    const auto db_before = read_bytes(db_path);
    EXPECT_EQ(db::resume_migration(db_path), c.expected_result);
    EXPECT_EQ(files_in(dir.path()), c.remaining);
    const auto db_after = read_bytes(db_path);
    EXPECT_EQ(std::string(db_after.begin(), db_after.end()),
              c.db_equals_bak ? "legacy database bytes" : std::string(db_before.begin(), db_before.end()));
  }
}

// A WAL belongs to the exact file it was written for. Left beside the restored copy, these frames
// could be applied to it on the next open, so rollback has to remove them along with the
// half-written .bak.tmp.
TEST(MigrationResume, RollbackDropsStaleWalAndShmOfTheRekeyedFile) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  write_text(db_path, "rekeyed");
  write_text(runtime::path_with_suffix(db_path, "-wal"), "frames under the new key");
  write_text(runtime::path_with_suffix(db_path, "-shm"), "index");
  write_text(db::migration_backup_path(db_path), "legacy");
  write_text(runtime::path_with_suffix(db_path, ".bak.tmp"), "partial");
  write_text(db::salt_path_for_db(db_path), "salt");
  write_text(db::migration_marker_path(db_path), "rekey_done");
  EXPECT_FALSE(db::resume_migration(db_path));
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"vandrelix.db3", "vandrelix.db3.salt"}));
  const auto restored = read_bytes(db_path);
  EXPECT_EQ(std::string(restored.begin(), restored.end()), "legacy");
}

TEST(MigrationResume, LegacyWalIsKeptWhenThereIsNoCopyToRestore) {
  // Crash before the copy: the WAL may hold the legacy vault's own last commits.
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  write_text(db_path, "legacy");
  write_text(runtime::path_with_suffix(db_path, "-wal"), "legacy frames");
  write_text(db::salt_path_for_db(db_path), "salt");
  write_text(db::migration_marker_path(db_path), "started");
  EXPECT_FALSE(db::resume_migration(db_path));
  // The marker goes but the -wal stays, unlike in the rollback above: with no copy restored, the
  // database is still the file those frames belong to.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"vandrelix.db3", "vandrelix.db3-wal", "vandrelix.db3.salt"}));
}

// The conversion is killed at every step in a child process; the next unlock's steps (resume, then
// convert again when rolled back) must leave a vault that exactly one key opens, with every row.
TEST(MigrationCrashMatrix, EveryStepRecoversToOneKeyWithAllRows) {
  const MigrationStep steps[] = {
      MigrationStep::StartedMarkerWritten,
      MigrationStep::WalCheckpointedBeforeCopy,
      MigrationStep::BackupCopyFlushed,
      MigrationStep::BackupInPlace,
      MigrationStep::Rekeyed,
      MigrationStep::WalCheckpointedAfterRekey,
      MigrationStep::RekeyDoneMarkerWritten,
      MigrationStep::MkwWritten,
      MigrationStep::CommittedMarkerWritten,
      MigrationStep::CleanedUp,
  };
  for (MigrationStep crash_at : steps) {
    SCOPED_TRACE(static_cast<int>(crash_at));
    tolvarek_test::TempDir dir;
    const fs::path db_path = make_legacy_vault(dir.path());
    const db::RawKey old_key = legacy_raw_key(db_path, kPassword);
    // Puts 100 committed rows outside the main file, so a backup copy taken without a checkpoint
    // first would lose them. The expected total becomes 1500 + 100 = 1600.
    leave_rows_in_wal(db_path);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Exit codes tell the outcomes apart: 42 means killed at the chosen step, 1 that the
    // conversion threw, 0 that the step was never reported. The parent accepts 42 only.
    if (pid == 0) {
      try {
        db::migrate_legacy_vault(db_path, kPassword, [&](MigrationStep s) {
          if (s == crash_at) ::_exit(42);  // no destructors, no flush: as if the power went
        });
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);

    // What the next unlock does.
    const bool in_new_scheme = db::resume_migration(db_path);
    db::MasterKey key;
    // A crash before MkwWritten can pass only through the first branch, with resume_migration
    // returning false; from MkwWritten on, the stored key may be used. Both checks compare
    // enumerators with < or >=, so they depend on MigrationStep being declared in the order the
    // steps happen.
    if (db::migration_needed(db_path)) {
      EXPECT_FALSE(in_new_scheme && crash_at < MigrationStep::MkwWritten);
      int rows = 0;
      // Checked before converting again, so rows lost by the rollback are not blamed on the second
      // conversion.
      ASSERT_TRUE(opens_with(db_path, old_key, &rows)) << "rolled-back vault does not open under the legacy key";
      EXPECT_EQ(rows, kRows + kWalRows);
      key = db::migrate_legacy_vault(db_path, kPassword);
    } else {
      EXPECT_TRUE(in_new_scheme);
      EXPECT_GE(crash_at, MigrationStep::MkwWritten);
      key = db::load_master_key(db_path, kPassword);
    }
    int rows = 0;
    EXPECT_TRUE(opens_with(db_path, key.raw(), &rows));
    EXPECT_EQ(rows, kRows + kWalRows);
    EXPECT_FALSE(opens_with(db_path, old_key)) << "the legacy key still opens the converted vault";
    std::set<std::string> files = files_in(dir.path());
    // Connections opened along the way may or may not leave these two behind, so they are taken
    // out before the exact comparison.
    files.erase("vandrelix.db3-wal");
    files.erase("vandrelix.db3-shm");
    EXPECT_EQ(files, (std::set<std::string>{"vandrelix.db3", "vandrelix.db3.mkw"}));
    EXPECT_EQ(db::read_migration_state(db_path), MigrationState::Absent);
  }
}

// A vault larger than the WAL's automatic checkpoint, killed right after the rekey: the legacy key
// no longer opens what is on disk, and only the copy brings the vault back.
TEST(MigrationCrashMatrix, CrashInsideALargeRekeyRollsBackToTheCopy) {
  constexpr int kLargeRows = 4000;
  tolvarek_test::TempDir dir;
  const fs::path db_path = make_legacy_vault(dir.path(), kLargeRows);
  const db::RawKey old_key = legacy_raw_key(db_path, kPassword);
  // SQLite checkpoints automatically at 1000 pages by default, and 1000 pages of 4096 bytes are
  // 4,096,000 bytes. 4000 rows of about 1200 characters come to some 4.8 MB, which is above that.
  ASSERT_GT(fs::file_size(db_path), 1000u * 4096);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      db::migrate_legacy_vault(db_path, kPassword, [](MigrationStep s) {
        if (s == MigrationStep::Rekeyed) ::_exit(42);
      });
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
  // Proves that the crash did damage: without this, a rollback that restored nothing could still
  // pass the checks below.
  EXPECT_FALSE(opens_with(db_path, old_key));

  EXPECT_FALSE(db::resume_migration(db_path));
  int rows = 0;
  ASSERT_TRUE(opens_with(db_path, old_key, &rows));
  EXPECT_EQ(rows, kLargeRows);
  const db::MasterKey key = db::migrate_legacy_vault(db_path, kPassword);
  EXPECT_TRUE(opens_with(db_path, key.raw(), &rows));
  EXPECT_EQ(rows, kLargeRows);
}

TEST(MigrationFiles, ResetRemovesMarkerAndCopies) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  // The four names are the marker, the backup copy and the temporary file of each; the database
  // itself must stay.
  for (const char* s : {".migration", ".migration.tmp", ".bak", ".bak.tmp"})
    write_text(runtime::path_with_suffix(db_path, s), "x");
  write_text(db_path, "db");
  db::remove_migration_files(db_path);
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"vandrelix.db3"}));
}
