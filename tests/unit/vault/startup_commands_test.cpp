// First-run set-up, unlock, lock and reset through the dispatcher, as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/vault_session.h"
#include "database/database.h"
#include "database/master_key.h"
#include "database/migration.h"
#include "services/search/vector_index.h"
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
  auto conn = tolvarek_desktop::unlocked_pool(*state_)->connection();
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
    auto conn = tolvarek_desktop::unlocked_pool(*state_)->connection();
    conn->exec("INSERT INTO app_settings (key, value) VALUES ('probe', 'written')");
  }
  ASSERT_TRUE(state_->search_index.has_value());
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
  std::vector<fs::path> files = {db_path(), beside(".mkw"), beside(".rcv"), vectors / "meta.json"};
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
    auto conn = tolvarek_desktop::unlocked_pool(*state_)->connection();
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
  // Every file and both folders, with the journals the opening made from the database's old mode.
  const auto count = narrowed[0].field("count").get<std::size_t>();
  EXPECT_GE(count, files.size() - 2 + 2) << names;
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

  // A .mkw left without its database (an interrupted set-up) is moved aside, not overwritten.
  tolvarek_test::TempDir other;
  auto state = tolvarek_test::make_test_app_state(other.str());
  vault_test::write_file(state->db_path + ".mkw", mkw);
  commands::Dispatcher d(
      registry(), [&] { return state; }, app_);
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
      {"XKW1" + mkw.substr(4), "io error: invalid .mkw magic"},
      {mkw.substr(0, 95), "io error: invalid .mkw size: expected 96, got 95"},
      {mkw + "x", "io error: invalid .mkw size: expected 96, got 97"},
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
  tolvarek_desktop::unlocked_pool(*state_)->connection()->exec("PRAGMA user_version = 38;");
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
  auto data = require_unlocked_database(*state_);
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
  EXPECT_TRUE(fs::exists(beside(".mkw")));

  // The new vault reports no recovery code, and the old code opens nothing.
  create_vault("new password");
  EXPECT_EQ(ok("get_recovery_status"), json({{"has_recovery_code", false}, {"generated_at", nullptr}}));
  fails("unlock_with_recovery_code", {{"recoveryCode", code}}, "invalid recovery code");
  EXPECT_TRUE(fs::exists(beside(".mkw.old")));
  ok("unlock_database", {{"password", "new password"}});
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
