// The rights on the vault's files: a vault this process may not read or write is refused on every
// opening road with its own French text (never as a wrong password), and leaves its files as they
// were; both unlock roads narrow the modes of an older vault's files before their first connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/vault/entry.h"
#include "support/file_modes.h"
#include "vault_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using VaultFileRights = vault_test::VaultCommands;

constexpr uid_t kNobody = 65534;

// Runs as `kNobody` from its making to its end, in every thread of the process (the blocking
// pool's too): root reads any file whatever its mode, the practitioner's account does not.
class AsAnotherUser {
 public:
  explicit AsAnotherUser(const fs::path& tree) {
    for (const auto& e : fs::recursive_directory_iterator(tree)) (void)::lchown(e.path().c_str(), kNobody, kNobody);
    (void)::lchown(tree.c_str(), kNobody, kNobody);
    // The folders above the tree (the test run's private ones) let it pass, for as long as this lives.
    for (fs::path up = tree.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
      const fs::perms mode = fs::status(up).permissions();
      if ((mode & fs::perms::others_exec) != fs::perms::none) continue;
      fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
      opened_.push_back(up);
    }
    ok_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
  }
  ~AsAnotherUser() {
    (void)::seteuid(0);
    (void)::setegid(0);
    std::error_code ignored;
    for (const auto& up : opened_) fs::permissions(up, fs::perms::others_exec, fs::perm_options::remove, ignored);
  }
  AsAnotherUser(const AsAnotherUser&) = delete;
  AsAnotherUser& operator=(const AsAnotherUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::vector<fs::path> opened_;
};

TEST_F(VaultFileRights, AVaultThatCannotBeReadIsRefusedWithItsOwnTextOnEveryRoad) {
  create_and_unlock();
  const std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  ok("lock_database");
  const fs::path folder = db_path().parent_path();
  const std::string unreadable(tolvarek_desktop::services::vault::kVaultFilesUnreadable);

  struct Road {
    const char* command;
    json args;
  };
  const Road roads[] = {
      {"unlock_database", {{"password", "correct horse"}}},
      {"unlock_with_recovery_code", {{"recoveryCode", code}}},
  };
  const struct {
    const char* what;
    fs::path path;
    fs::perms mode;
    // The roads that read it: the recovery file is the recovery code's only.
    std::vector<std::size_t> roads;
  } cases[] = {
      {"the vault file, unreadable", db_path(), fs::perms::none, {0, 1}},
      {"the vault file, read-only", db_path(), fs::perms::owner_read, {0, 1}},
      {"the key file", beside(".mkw"), fs::perms::none, {0, 1}},
      {"the recovery file", beside(".rcv"), fs::perms::none, {1}},
      {"the vault's folder, read-only", folder, fs::perms::owner_read | fs::perms::owner_exec, {0, 1}},
  };
  for (const auto& c : cases) {
    for (const std::size_t r : c.roads) {
      const Road& road = roads[r];
      SCOPED_TRACE(std::string(c.what) + " / " + road.command);
      const std::string vault_before = vault_test::file_bytes(db_path());
      const std::string key_before = vault_test::file_bytes(beside(".mkw"));
      const fs::perms mode_before = fs::status(c.path).permissions();
      {
        AsAnotherUser other(dir_.path());
        ASSERT_TRUE(other.ok());
        fs::permissions(c.path, c.mode, fs::perm_options::replace);
        fails(road.command, road.args, unreadable);
        EXPECT_FALSE(unlocked());
        // Nothing was narrowed, made or opened by the refusal.
        EXPECT_EQ(fs::status(c.path).permissions(), c.mode);
        fs::permissions(c.path, mode_before, fs::perm_options::replace);
      }
      EXPECT_FALSE(fs::exists(beside("-wal")));
      EXPECT_EQ(vault_test::file_bytes(db_path()), vault_before);
      EXPECT_EQ(vault_test::file_bytes(beside(".mkw")), key_before);
    }
  }
  // With the rights back, the same vault opens.
  ok("unlock_database", {{"password", "correct horse"}});
}

// The recovery code's opening narrows an older vault's files as the password's does, before its
// first connection (the journals it makes take the narrowed mode).
TEST_F(VaultFileRights, TheRecoveryUnlockNarrowsTheFilesAsThePasswordUnlockDoes) {
  tolvarek_test::ScopedUmask umask;
  create_and_unlock();
  const std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  ok("lock_database");
  const std::vector<fs::path> files = {db_path(), beside(".mkw")};
  for (const auto& f : files) fs::permissions(f, fs::perms(0644), fs::perm_options::replace);

  ok("unlock_with_recovery_code", {{"recoveryCode", code}});
  {
    auto conn = tolvarek_test::leased_pool(*state_)->connection();
    conn->exec("INSERT INTO app_settings (key, value) VALUES ('probe', 'written')");
  }
  for (const auto& f : {db_path(), beside(".mkw"), beside("-wal"), beside("-shm")})
    EXPECT_EQ(tolvarek_test::mode_of(f), 0600u) << f;
}

}  // namespace
