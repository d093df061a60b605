// First-run set-up, unlock, lock and reset through the dispatcher, as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "app/vault_session.h"
#include "database/database.h"
#include "database/key_files/mkw_file.h"
#include "database/master_key.h"
#include "database/migration.h"
#include "runtime/file_io.h"
#include "services/search/vector_index.h"
#include "services/vault/entry.h"
#include "support/file_modes.h"
#include "support/log_capture.h"
#include "vault_fixture.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using StartupCommands = vault_test::VaultCommands;

TEST_F(StartupCommands, FirstRunCreatesALockedVaultThatThePasswordUnlocks) {
  EXPECT_EQ(ok("check_database_state"), json("first_run"));
  fails("save_master_password", {{"password", " \t\n"}}, "password required");
  EXPECT_FALSE(fs::exists(db_path()));

  // Leading blanks are part of the password.
  create_vault("  padded");
  EXPECT_EQ(fs::file_size(beside(".mkw")), 96u);
  EXPECT_TRUE(fs::exists(db_path()));
  EXPECT_TRUE(fs::exists(sentinel()));
  EXPECT_EQ(fs::file_size(sentinel()), 0u);
  EXPECT_EQ(ok("check_database_state"), json("ready"));
  EXPECT_FALSE(unlocked()) << "set-up leaves the vault locked";

  fails("unlock_database", {{"password", "padded"}}, "invalid master password");
  EXPECT_FALSE(unlocked());
  ok("unlock_database", {{"password", "  padded"}});
  ASSERT_TRUE(unlocked());
  auto conn = tolvarek_test::leased_pool(*state_)->connection();
  auto st = conn->prepare("PRAGMA user_version");
  st.step();
  EXPECT_EQ(st.column_int64(0), db::kSchemaVersion);
}

// A new vault's database, its journal and the search index are the owner's only, as a restored
// vault's are, whatever the process's umask lets through.
TEST_F(StartupCommands, TheFilesOfANewVaultAreTheOwnersOnly) {
  struct Umask {
    mode_t before = ::umask(022);
    ~Umask() { ::umask(before); }
  } umask;
  create_and_unlock();
  {
    auto conn = tolvarek_test::leased_pool(*state_)->connection();
    conn->exec("INSERT INTO app_settings (key, value) VALUES ('probe', 'written')");
  }
  ASSERT_TRUE(tolvarek_test::search_index_of(*state_));
  std::vector<fs::path> files = {db_path(), beside("-wal"), beside("-shm")};
  const fs::path index_dir = db_path().parent_path() / "search-index";
  for (const auto& e : fs::directory_iterator(index_dir))
    if (e.is_regular_file()) files.push_back(e.path());
  EXPECT_GE(files.size(), 5u) << "the search index and its journal";
  for (const auto& f : files) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// A vault made while its files took the umask's modes: the unlock makes them the owner's only,
// never widens one, leaves the other files of the folder alone, and names what it changed.
TEST_F(StartupCommands, UnlockMakesTheFilesOfAnOlderVaultTheOwnersOnly) {
  tolvarek_test::ScopedUmask umask;
  create_and_unlock();
  ok("generate_recovery_code", {{"currentPassword", "correct horse"}});
  ASSERT_TRUE(services::VectorIndex::write_meta_json(state_->db_path, 0));
  ok("lock_database");
  const fs::path folder = db_path().parent_path();
  const fs::path search = folder / "search-index";
  const fs::path vectors = folder / "vector-index";
  // The backup settings store is one of the vault's files too.
  vault_test::write_file(beside(".bkm"), "settings");
  std::vector<fs::path> files = {db_path(), beside(".mkw"), beside(".rcv"), beside(".bkm"), vectors / "meta.json"};
  for (const auto& e : fs::directory_iterator(search))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_GE(files.size(), 5u) << "the search index";
  for (const auto& f : files) fs::permissions(f, fs::perms(0644), fs::perm_options::replace);
  for (const auto& d : {search, vectors}) fs::permissions(d, fs::perms(0755), fs::perm_options::replace);
  // Read-only for its owner: it stays so, nothing is added.
  fs::permissions(beside(".rcv"), fs::perms(0440), fs::perm_options::replace);
  vault_test::write_file(folder / "not-the-vault.txt", "x");
  fs::permissions(folder / "not-the-vault.txt", fs::perms(0644), fs::perm_options::replace);

  tolvarek_test::LogCapture logs("info");
  ok("unlock_database", {{"password", "correct horse"}});
  {
    auto conn = tolvarek_test::leased_pool(*state_)->connection();
    conn->exec("INSERT INTO app_settings (key, value) VALUES ('probe', 'written')");
  }
  files.push_back(beside("-wal"));
  files.push_back(beside("-shm"));
  for (const auto& f : files) {
    EXPECT_EQ(tolvarek_test::mode_of(f), f == beside(".rcv") ? 0400u : 0600u) << f;
  }
  for (const auto& d : {search, vectors}) EXPECT_EQ(tolvarek_test::mode_of(d), 0700u) << d;
  EXPECT_EQ(tolvarek_test::mode_of(folder / "not-the-vault.txt"), 0644u);

  const auto narrowed = logs.with_message("vault files made owner-only");
  ASSERT_EQ(narrowed.size(), 1u);
  EXPECT_EQ(narrowed[0].level, logging::Level::Info);
  const std::string names = narrowed[0].field("files");
  EXPECT_NE(names.find(db_path().filename().string() + ","), std::string::npos) << names;
  EXPECT_NE(names.find("vector-index/meta.json"), std::string::npos) << names;
  EXPECT_EQ(names.find(folder.string()), std::string::npos) << "names only, no folder: " << names;
  // Every file and both folders, before the opening: the journals it makes take the narrowed mode.
  const auto count = narrowed[0].field("count").get<std::size_t>();
  EXPECT_GE(count, files.size() - 2) << names;
  EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), ',')) + 1, count) << names;

  // A second unlock finds nothing left to do.
  ok("lock_database");
  tolvarek_test::LogCapture again("info");
  ok("unlock_database", {{"password", "correct horse"}});
  EXPECT_TRUE(again.with_message("vault files made owner-only").empty());
}

TEST_F(StartupCommands, SetUpNeverReplacesAnExistingDatabaseOrDestroysAKeyFile) {
  create_vault();
  std::string mkw = vault_test::file_bytes(beside(".mkw"));
  fails("save_master_password", {{"password", "other"}}, "database already exists");
  EXPECT_EQ(vault_test::file_bytes(beside(".mkw")), mkw);

  // A .mkw left without its database (a vault moved away, or an interrupted set-up) is not a
  // first run: set-up is refused and the key stays; after a reset it is moved aside, never
  // overwritten.
  tolvarek_test::TempDir other;
  auto state = tolvarek_test::make_test_app_state(other.str());
  vault_test::write_file(state->db_path + ".mkw", mkw);
  commands::Dispatcher d(
      registry(), [&] { return state; }, app_);
  EXPECT_EQ(d.run("check_database_state", json::object()).value, json("vault_missing"));
  auto refused = d.run("save_master_password", {{"password", "fresh"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json(std::string(services::vault::kVaultFileMissing)));
  EXPECT_EQ(vault_test::file_bytes(state->db_path + ".mkw"), mkw);
  EXPECT_FALSE(fs::exists(state->db_path));
  EXPECT_TRUE(d.run("reset_database", json::object()).ok);
  EXPECT_EQ(d.run("check_database_state", json::object()).value, json("first_run"));
  EXPECT_TRUE(d.run("save_master_password", {{"password", "fresh"}}).ok);
  EXPECT_EQ(vault_test::file_bytes(state->db_path + ".mkw.old"), mkw);
  EXPECT_NE(vault_test::file_bytes(state->db_path + ".mkw"), mkw);
}

TEST_F(StartupCommands, AWrongPasswordLeavesEverythingAsItWas) {
  create_vault();
  fs::remove(sentinel());
  std::string before = vault_test::file_bytes(db_path());
  fails("unlock_database", {{"password", "wrong"}}, "invalid master password");
  fails("unlock_database", {{"password", "   "}}, "password required");
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(fs::exists(sentinel()));
  EXPECT_EQ(vault_test::file_bytes(db_path()), before);
}

// Damage to the key file is not the practitioner's typing: it keeps its own text.
TEST_F(StartupCommands, ADamagedKeyFileIsNotReportedAsAWrongPassword) {
  create_vault();
  std::string mkw = vault_test::file_bytes(beside(".mkw"));
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"XKW1" + mkw.substr(4), std::string(services::vault::kKeyFileDamaged)},
      {mkw.substr(0, 95), std::string(services::vault::kKeyFileDamaged)},
      {mkw + "x", std::string(services::vault::kKeyFileDamaged)},
  };
  for (const auto& c : cases) {
    vault_test::write_file(beside(".mkw"), c.bytes);
    fails("unlock_database", {{"password", "correct horse"}}, c.want);
    EXPECT_EQ(vault_test::file_bytes(beside(".mkw")), c.bytes) << "a failed unlock writes nothing";
    EXPECT_FALSE(unlocked());
  }
  // A flipped bit in the wrapped key fails the authentication tag: that is a wrong password.
  std::string flipped = mkw;
  flipped[70] = static_cast<char>(flipped[70] ^ 1);
  vault_test::write_file(beside(".mkw"), flipped);
  fails("unlock_database", {{"password", "correct horse"}}, "invalid master password");
}

TEST_F(StartupCommands, ASmallDatabaseFileIsRefusedAndLeftUntouched) {
  create_vault();
  for (std::size_t size : {1u, 100u, 4095u}) {
    vault_test::write_file(db_path(), std::string(size, '\x17'));
    fs::remove(sentinel());
    EXPECT_EQ(ok("check_database_state"), json("inconsistent"));
    // Not a wrong password, and not an empty database to write a new vault into.
    fails("unlock_database", {{"password", "correct horse"}},
          "sqlite error: database file is incomplete (" + std::to_string(size) + " bytes, less than one page)");
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(fs::file_size(db_path()), size);
    EXPECT_EQ(vault_test::file_bytes(db_path()), std::string(size, '\x17'));
  }
}

TEST_F(StartupCommands, ANewerSchemaIsRefusedWithItsOwnTextAndNothingChanges) {
  create_and_unlock();
  tolvarek_test::leased_pool(*state_)->connection()->exec("PRAGMA user_version = 38;");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  std::string before = vault_test::file_bytes(db_path());
  fails("unlock_database", {{"password", "correct horse"}}, "database schema from newer app version");
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(vault_test::file_bytes(db_path()), before);
  EXPECT_FALSE(fs::exists(beside("-wal")));
}

TEST_F(StartupCommands, LockClosesTheVaultAndTheSamePasswordOpensItAgain) {
  create_and_unlock();
  EXPECT_EQ(ok("lock_database"), json(nullptr));
  EXPECT_EQ(ok("lock_database"), json(nullptr));
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(ok("check_database_state"), json("ready"));
  auto data = lease_unlocked_vault(*state_);
  ASSERT_TRUE(std::holds_alternative<commands::CommandError>(data));
  EXPECT_EQ(std::get<commands::CommandError>(data).kind(), commands::CommandError::Kind::Unauthorized);
  ok("unlock_database", {{"password", "correct horse"}});
  EXPECT_TRUE(unlocked());
}

// A holder that does not let go in time: the lock refuses and the vault stays open; once it
// has let go, the lock closes it.
TEST_F(StartupCommands, ALockWaitsForTheHoldersOfTheVaultOrRefusesWithNothingClosed) {
  create_and_unlock();
  {
    auto held = lease_unlocked_vault(*state_);
    ASSERT_TRUE(std::holds_alternative<VaultLease>(held));
    EXPECT_EQ(app::lock_database(*state_, std::chrono::milliseconds(50)), std::string(app::kLockRefusedText));
    EXPECT_TRUE(unlocked());
  }
  EXPECT_EQ(app::lock_database(*state_, std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_FALSE(unlocked());
}

TEST_F(StartupCommands, ResetOnlyDeletesAnUnusableVault) {
  create_and_unlock();
  fails("reset_database", json::object(), "Cannot reset while database is unlocked");
  ok("lock_database");
  // A usable vault is never deleted from the backend.
  fails("reset_database", json::object(), "Cannot reset a database that is not corrupted or inconsistent");
  EXPECT_TRUE(fs::exists(db_path()));
  EXPECT_EQ(ok("check_database_state"), json("ready"));
}

TEST_F(StartupCommands, ResetRemovesEverythingTiedToTheOldKey) {
  create_and_unlock();
  std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  ok("lock_database");
  vault_test::write_file(db_path(), "");  // corrupted
  for (const char* s : {".salt", ".bio", ".migration", ".bak", "-wal", "-shm"}) vault_test::write_file(beside(s), "x");
  EXPECT_EQ(ok("check_database_state"), json("corrupted"));
  ok("reset_database");
  EXPECT_EQ(ok("check_database_state"), json("first_run"));
  for (const char* s : {"", ".salt", ".rcv", ".bio", ".migration", ".bak", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(beside(s))) << s;
  }
  EXPECT_FALSE(fs::exists(sentinel()));
  // Moved aside: the state reads "first_run", and the old key still opens a vault file brought back.
  EXPECT_FALSE(fs::exists(beside(".mkw")));
  EXPECT_TRUE(fs::exists(beside(".mkw.old")));

  // The new vault reports no recovery code, and the old code opens nothing.
  create_vault("new password");
  EXPECT_EQ(ok("get_recovery_status"), json({{"has_recovery_code", false}, {"generated_at", nullptr}}));
  fails("unlock_with_recovery_code", {{"recoveryCode", code}}, "invalid recovery code");
  EXPECT_TRUE(fs::exists(beside(".mkw.old")));
  ok("unlock_database", {{"password", "new password"}});
}

// Every file of the vault's folder with its inode, the lock file of the one-process rule left out
// (it is empty and never removed).
std::map<std::string, std::pair<ino_t, std::size_t>> folder_files(const fs::path& folder) {
  std::map<std::string, std::pair<ino_t, std::size_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".lock") continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    out[fs::relative(entry.path(), folder).string()] = {st.st_ino,
                                                        std::hash<std::string>{}(vault_test::file_bytes(entry.path()))};
  }
  return out;
}

// The names whose file differs between two readings of a folder.
std::string changed_files(const std::map<std::string, std::pair<ino_t, std::size_t>>& before,
                          const std::map<std::string, std::pair<ino_t, std::size_t>>& after) {
  std::string out;
  for (const auto& [name, file] : after)
    if (!before.count(name) || before.at(name) != file) out += name + (before.count(name) ? " changed; " : " added; ");
  for (const auto& [name, file] : before)
    if (!after.count(name)) out += name + " removed; ";
  return out;
}

// A vault that cannot be opened for what its files are (empty, gone, damaged, a key file that does
// not parse or opens nothing) is never a wrong password and never a new vault: every road into
// it answers what is wrong, and every file stays as it was, the journal that may still hold the
// last rows included. The reset is then offered, and only then.
TEST_F(StartupCommands, AVaultWhoseFilesAreDamagedOrGoneIsRefusedAndLeftAsItWas) {
  namespace v = services::vault;
  struct Case {
    const char* name;
    void (*damage)(const fs::path& db);
    const char* state;
    std::string_view refusal;
  } cases[] = {
      {"empty vault file", [](const fs::path& db) { vault_test::write_file(db, ""); }, "corrupted",
       v::kVaultFileDamaged},
      {"vault file gone", [](const fs::path& db) { fs::remove(db); }, "vault_missing", v::kVaultFileMissing},
      {"vault and key file gone, a legacy salt left",
       [](const fs::path& db) {
         fs::remove(db);
         fs::remove(runtime::path_with_suffix(db, ".mkw"));
         vault_test::write_file(runtime::path_with_suffix(db, ".salt"), std::string(16, 's'));
       },
       "vault_missing", v::kVaultFileMissing},
      {"vault pages overwritten",
       [](const fs::path& db) {
         std::string bytes = vault_test::file_bytes(db);
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
         vault_test::write_file(db, bytes);
       },
       "ready", v::kVaultFileDamaged},
      {"key file wrapping another vault's key",
       [](const fs::path& db) { db::save_master_key(db, db::MasterKey::generate(), "correct horse"); }, "ready",
       v::kVaultFileDamaged},
      {"key file with a bad magic",
       [](const fs::path& db) {
         const fs::path mkw = runtime::path_with_suffix(db, ".mkw");
         vault_test::write_file(mkw, "XKW1" + vault_test::file_bytes(mkw).substr(4));
       },
       "ready", v::kKeyFileDamaged},
      {"key file gone", [](const fs::path& db) { fs::remove(runtime::path_with_suffix(db, ".mkw")); }, "corrupted",
       v::kKeyFileDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolvarek_test::TempDir other;
    auto state = tolvarek_test::make_test_app_state(other.str());
    commands::Dispatcher d(
        registry(), [&] { return state; }, app_);
    const fs::path db = state->db_path;
    ASSERT_TRUE(d.run("save_master_password", {{"password", "correct horse"}}).ok);
    ASSERT_TRUE(d.run("unlock_database", {{"password", "correct horse"}}).ok);
    // A kill while rows are only in the journal: the files as they were then.
    {
      auto leased = try_lease_vault(*state);
      ASSERT_TRUE(leased);
      leased->db.connection()->exec("INSERT INTO app_settings (key, value) VALUES ('last', 'row')");
    }
    const fs::path kept = other.path() / "kept";
    fs::create_directories(kept);
    for (const char* journal : {"-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(runtime::path_with_suffix(db, journal)));
      fs::copy_file(runtime::path_with_suffix(db, journal), kept / journal);
    }
    tolvarek_test::lock_and_settle(*state, [&] { ASSERT_TRUE(d.run("lock_database", json::object()).ok); });
    for (const char* journal : {"-wal", "-shm"})
      fs::copy_file(kept / journal, runtime::path_with_suffix(db, journal), fs::copy_options::overwrite_existing);
    fs::remove_all(kept);
    c.damage(db);

    EXPECT_EQ(d.run("check_database_state", json::object()).value, json(c.state));
    const auto before = folder_files(other.path());
    // Files that look whole from outside are only found damaged by the key that unwraps: another
    // password is a wrong password there, and the recovery road finds no code.
    const bool looks_whole = std::string_view(c.state) == "ready";
    const bool key_unreadable = c.refusal == v::kKeyFileDamaged;
    const struct Road {
      const char* name;
      json args;
      std::string want;
    } roads[] = {
        {"unlock_database", {{"password", "correct horse"}}, std::string(c.refusal)},
        {"unlock_database",
         {{"password", "another password"}},
         looks_whole && !key_unreadable ? std::string(v::kInvalidMasterPassword) : std::string(c.refusal)},
        {"unlock_with_recovery_code",
         {{"recoveryCode", "ABCD-EFGH-IJKL-MNOP"}},
         looks_whole ? std::string("invalid recovery code") : std::string(c.refusal)},
    };
    for (const Road& road : roads) {
      auto refused = d.run(road.name, road.args);
      EXPECT_FALSE(refused.ok) << road.name;
      EXPECT_EQ(refused.value, json(road.want)) << road.name << " " << road.args.dump();
    }
    EXPECT_FALSE(state->unlocked());
    EXPECT_EQ(changed_files(before, folder_files(other.path())), "")
        << "a refused opening rewrote, moved or removed a file";
    if (std::string(c.state) == "vault_missing") {
      auto created = d.run("save_master_password", {{"password", "correct horse"}});
      EXPECT_EQ(created.value, json(std::string(v::kVaultFileMissing)));
      EXPECT_EQ(changed_files(before, folder_files(other.path())), "")
          << "set-up made a vault in the missing one's place";
    }
    // The reset the lock screen offers behind its confirmation.
    EXPECT_TRUE(d.run("reset_database", json::object()).ok) << d.run("reset_database", json::object()).value.dump();
    EXPECT_EQ(d.run("check_database_state", json::object()).value, json("first_run"));
  }
}

TEST_F(StartupCommands, MissingArgumentsAreRefusedByTheDispatcher) {
  for (auto [name, args] : {std::pair<const char*, json>{"unlock_database", json::object()},
                            std::pair<const char*, json>{"save_master_password", {{"password", 5}}}}) {
    auto r = run(name, args);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    EXPECT_NE(r.value.get<std::string>().find("password"), std::string::npos) << r.value;
  }
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

}  // namespace
