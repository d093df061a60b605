// Two Tolvarek processes on one vault: the second one is refused before it touches a file, and
// the first one's SQLite locks hold while it has the vault open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/backup_actions.h"
#include "app/vault_session.h"
#include "services/vault/entry.h"
#include "support/file_modes.h"
#include "vault_fixture.h"

extern char** environ;

using namespace tolvarek_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The holder program (tests/process/vault_holder.cpp) on a folder's vault, spoken to line by line.
class Holder {
 public:
  Holder(const std::string& folder, const std::string& password) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = TOLVAREK_VAULT_HOLDER;
    std::vector<char*> argv{exe.data(), const_cast<char*>(folder.c_str()), const_cast<char*>(password.c_str()),
                            nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
  }
  ~Holder() { finish(); }

  // The next line it answers (empty once it ended).
  std::string line() {
    char buffer[512];
    if (!std::fgets(buffer, sizeof buffer, from_)) return {};
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string say(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return line();
  }
  // Closes its input (it locks and ends) and returns its exit status.
  int finish() {
    if (pid_ <= 0) return status_;
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  FILE* from_ = nullptr;
  int status_ = -1;
};

// What a refused opening must leave alone: every file of the vault's folder, byte for byte,
// with its inode (a journal replaced by a new file of the same bytes is still replaced).
struct FileSnapshot {
  std::map<std::string, std::pair<ino_t, std::size_t>> files;
  explicit FileSnapshot(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      struct stat st {};
      ::stat(entry.path().c_str(), &st);
      files[entry.path().filename().string()] = {st.st_ino,
                                                 std::hash<std::string>{}(vault_test::file_bytes(entry.path()))};
    }
  }
  bool operator==(const FileSnapshot&) const = default;
};

class TwoInstances : public vault_test::VaultCommands {
 protected:
  std::string folder() const { return dir_.str(); }
};

TEST_F(TwoInstances, ASecondProcessIsRefusedWhileTheFirstHasTheVaultOpenAndWritesNothing) {
  create_vault();
  Holder first(folder(), "correct horse");
  ASSERT_EQ(first.line(), "unlocked");
  ASSERT_EQ(first.say("write before"), "written");
  const FileSnapshot before(dir_.path());
  ASSERT_TRUE(before.files.count("vandrelix.db3-wal")) << "the first process's journal is there";

  // This process is the second instance: every road into the vault is refused.
  fails("unlock_database", {{"password", "correct horse"}}, std::string(services::vault::kVaultHeldElsewhere));
  fails("unlock_with_recovery_code", {{"recoveryCode", "ABCD-EFGH-IJKL-MNOP"}},
        std::string(services::vault::kVaultHeldElsewhere));
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(ok("check_database_state"), json("ready"));
  EXPECT_TRUE(FileSnapshot(dir_.path()) == before) << "the refused unlock left the first one's files alone";

  // The first one's writes still reach a file no one else replaced, and outlive both processes.
  ASSERT_EQ(first.say("write after"), "written");
  EXPECT_EQ(first.finish(), 0);
  ok("unlock_database", {{"password", "correct horse"}});
  auto leased = try_lease_vault(*state_);
  ASSERT_TRUE(leased);
  auto conn = leased->db.connection();
  auto read = conn->prepare("SELECT count(*) FROM app_settings WHERE value = 'holder'");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_int64(0), 2);
}

TEST_F(TwoInstances, AProcessStartedSecondIsRefusedAndTheVaultIsItsOwnerAgainAfterTheLock) {
  create_and_unlock();
  {
    Holder second(folder(), "correct horse");
    EXPECT_EQ(second.line(), std::string("refused\t") + std::string(services::vault::kVaultHeldElsewhere));
    EXPECT_EQ(second.finish(), 1);
  }
  EXPECT_TRUE(unlocked()) << "the refusal changed nothing here";
  // This process's own claim is shared: an unlock over its open vault is not another instance.
  ok("unlock_database", {{"password", "correct horse"}});
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  // The lock let go of the vault: another process may open it now.
  Holder next(folder(), "correct horse");
  EXPECT_EQ(next.line(), "unlocked");
  EXPECT_EQ(next.finish(), 0);
}

// Set-up, reset and restore change the files too: each is refused while another process owns them.
TEST_F(TwoInstances, TheLockedOperationsOnTheFilesAreRefusedWhileAnotherProcessOwnsThem) {
  create_vault();
  Holder first(folder(), "correct horse");
  ASSERT_EQ(first.line(), "unlocked");
  const FileSnapshot before(dir_.path());
  fails("reset_database", json::object(), std::string(services::vault::kVaultHeldElsewhere));
  auto restored = app::perform_locked_restore(*state_, app_, dir_.path() / "no-backup", "correct horse");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), std::string(services::vault::kVaultHeldElsewhere));
  EXPECT_TRUE(FileSnapshot(dir_.path()) == before);
  EXPECT_EQ(first.finish(), 0);
}

// Changing the files' modes at the unlock must not drop the locks SQLite holds on them: a close
// of any descriptor of a file by the process drops its POSIX locks, and an idle instance without
// them lets another connection rebuild the shared memory under it.
TEST_F(TwoInstances, TheUnlockKeepsSQLitesLocksOnTheJournalWhileTheVaultIsOpen) {
  create_and_unlock();
  ok("lock_database");
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
  ok("unlock_database", {{"password", "correct horse"}});
  ASSERT_TRUE(fs::exists(beside("-shm")));
  EXPECT_EQ(tolvarek_test::mode_of(beside("")), 0600u);

  // Asked from a child: a process never sees its own POSIX locks as conflicts, and a descriptor
  // it opened and closed itself would drop them.
  const std::string shm = beside("-shm").string();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
    ::_exit(probe.l_type != F_UNLCK && probe.l_pid == parent ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no lock of this process on the journal's shared memory";
}

}  // namespace
