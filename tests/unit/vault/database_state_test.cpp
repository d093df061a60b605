#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/vault/database_state.h"
#include "test_env.h"
#include "vault_fixture.h"

using namespace tolvarek_desktop::services::vault;
namespace fs = std::filesystem;

namespace {

TEST(DatabaseState, DecidedFromTheFilesBesideTheDatabase) {
  struct Case {
    const char* name;
    long db_size;  // -1: no database file
    bool mkw, salt, sentinel;
    DatabaseState want;
  } cases[] = {
      {"nothing", -1, false, false, false, DatabaseState::FirstRun},
      // A key file without its vault (moved away, a disk not plugged in, or an interrupted set-up):
      // never a first run, whose set-up would put a new vault in the old one's place.
      {"only a .mkw", -1, true, false, false, DatabaseState::VaultMissing},
      {"only a .mkw and the sentinel", -1, true, false, true, DatabaseState::VaultMissing},
      {"only a legacy .salt", -1, false, true, false, DatabaseState::VaultMissing},
      {"empty database", 0, true, false, true, DatabaseState::Corrupted},
      {"no key file of either scheme", 8192, false, false, true, DatabaseState::Corrupted},
      {"full size, no sentinel", 4096, true, false, false, DatabaseState::Ready},
      {"one byte short, no sentinel", 4095, true, false, false, DatabaseState::Inconsistent},
      {"one byte", 1, true, false, false, DatabaseState::Inconsistent},
      {"small with sentinel", 4095, true, false, true, DatabaseState::Ready},
      {"legacy .salt only", 8192, false, true, false, DatabaseState::Ready},
      {"legacy .salt, small", 100, false, true, false, DatabaseState::Inconsistent},
  };
  for (const auto& c : cases) {
    tolvarek_test::TempDir dir;
    fs::path db = dir.path() / "vandrelix.db3";
    if (c.db_size >= 0) vault_test::write_file(db, std::string(static_cast<size_t>(c.db_size), 'x'));
    if (c.mkw) vault_test::write_file(dir.path() / "vandrelix.db3.mkw", std::string(96, 'k'));
    if (c.salt) vault_test::write_file(dir.path() / "vandrelix.db3.salt", std::string(16, 's'));
    if (c.sentinel) vault_test::write_file(dir.path() / "tolvarek.initialized", "");
    EXPECT_EQ(to_text(check_database_state_logic(db)), to_text(c.want)) << c.name;
  }
}

TEST(DatabaseState, AStaleSentinelIsRemovedWhenTheDatabaseIsGone) {
  tolvarek_test::TempDir dir;
  vault_test::write_file(dir.path() / "tolvarek.initialized", "");
  EXPECT_EQ(check_database_state_logic(dir.path() / "vandrelix.db3"), DatabaseState::FirstRun);
  EXPECT_FALSE(fs::exists(dir.path() / "tolvarek.initialized"));
  // Beside a key file the vault is missing, not gone: the sentinel stays.
  vault_test::write_file(dir.path() / "tolvarek.initialized", "");
  vault_test::write_file(dir.path() / "vandrelix.db3.mkw", std::string(96, 'k'));
  EXPECT_EQ(check_database_state_logic(dir.path() / "vandrelix.db3"), DatabaseState::VaultMissing);
  EXPECT_TRUE(fs::exists(dir.path() / "tolvarek.initialized"));
}

TEST(DatabaseState, ASentinelThatCannotBeWrittenIsOnlyLogged) {
  tolvarek_test::TempDir dir;
  // The sentinel's name is taken by a directory: the write fails, nothing throws.
  fs::create_directories(dir.path() / "tolvarek.initialized");
  EXPECT_NO_THROW(create_sentinel(dir.path() / "vandrelix.db3"));
  create_sentinel(dir.path() / "other" / "vandrelix.db3");
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

}  // namespace
