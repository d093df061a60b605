// Replacing the executable: the path names the whole old file or the whole new one, the running
// image's file is never written in place, and a failure leaves the old file and no debris.
#include "services/updater/executable_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_env.h"
#include "updater/updater_test_support.h"

namespace tolvarek_desktop::services::updater {
namespace {

using tolvarek_test::updater::bytes_of;

// Reads in binary mode to the end of the file. A file that cannot be opened gives an empty string
// and no failure, so a missing executable shows up as a mismatch with the expected bytes.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Hidden
// files are listed too, so a temporary file left behind appears as an extra entry.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExecutableSwapTest : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of its statement, so the bytes are written and
  // the file closed before chmod. Calling chmod sets the exact mode whatever the umask, and 0750
  // is not a mode a newly created file would get by default.
  void SetUp() override {
    exe_ = dir_.path() / "tolvarek";
    std::ofstream(exe_, std::ios::binary) << old_;
    ::chmod(exe_.c_str(), 0750);
  }
  tolvarek_test::TempDir dir_;
  std::filesystem::path exe_;
  // 65536 bytes of a letter that the replacements do not use, so old and new content cannot be
  // confused.
  std::string old_ = std::string(64 * 1024, 'o');
};

TEST_F(ExecutableSwapTest, NewFileTakesThePathWithTheOldPermissions) {
  // Stands for the running image: its open file must keep the old bytes.
  int running = ::open(exe_.c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  // Longer than the old file, so writing in place would also lengthen what the open descriptor
  // sees.
  const std::string fresh(200 * 1024, 'n');
  ASSERT_EQ(replace_executable_file(exe_.string(), bytes_of(fresh)), std::nullopt);
  EXPECT_EQ(read_file(exe_), fresh);
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // One byte more than the old size: if the open file had grown, pread would return 65537 instead
  // of 65536 and the length check below would fail.
  std::string seen(old_.size() + 1, '\0');
  ssize_t n = ::pread(running, seen.data(), seen.size(), 0);
  ::close(running);
  ASSERT_EQ(n, static_cast<ssize_t>(old_.size()));
  seen.resize(n);
  EXPECT_EQ(seen, old_);
  // The directory held one file before the swap, so a single name afterwards means no temporary
  // file or backup stayed.
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"tolvarek"});
}

TEST_F(ExecutableSwapTest, ReadersSeeTheWholeOldOrTheWholeNewFile) {
  const std::string fresh(old_.size() * 2, 'n');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string s = read_file(exe_);
      // A missing or emptied file reads as an empty string, which equals neither content, so a
      // moment without a file counts as torn just like a mixture of bytes.
      if (s != old_ && s != fresh) ++torn;
      ++reads;
    }
  });
  while (reads < 5) std::this_thread::yield();
  // The swap starts only after five completed reads, so the reader is known to be running by then.
  std::optional<std::string> result = replace_executable_file(exe_.string(), bytes_of(fresh));
  while (reads < 10) std::this_thread::yield();
  done = true;
  // The thread is joined before the checks: destroying a joinable std::thread would terminate the
  // whole test program.
  reader.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(read_file(exe_), fresh);
}

TEST_F(ExecutableSwapTest, ALinkKeepsPointingAtTheReplacedFile) {
  std::filesystem::path link = dir_.path() / "tolvarek-link";
  std::filesystem::create_symlink(exe_, link);
  // The link's path is passed, yet its target must change. Renaming the new file over the link
  // would turn the link into a regular file and leave the old bytes in `exe_`.
  ASSERT_EQ(replace_executable_file(link.string(), bytes_of("linked new")), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(exe_), "linked new");
}

TEST_F(ExecutableSwapTest, FailedWriteLeavesTheOldFileAndNoDebris) {
  // The file-size limit makes the write fail half-way, as a full disk would.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit and the ignored signal are set in a child process so that the other tests are not
  // affected. SIGXFSZ would kill the child by default; when it is ignored, the write returns an
  // error instead.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 16 KiB against a 1 MiB update: the first part can be written, the
    // rest cannot.
    rlimit limit{16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto error = replace_executable_file(exe_.string(), bytes_of(std::string(1024 * 1024, 'n')));
    // Only the exit code reaches the parent: 0 if an error came back that starts with the expected
    // words, otherwise 1. `_exit` skips destructors and exit handlers, so the child does not tear
    // down the fixture it shares a copy of with the parent.
    _exit(error && error->rfind("cannot write the update", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only if the child ended by itself and not through a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(exe_), old_);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"tolvarek"});
}

TEST_F(ExecutableSwapTest, RefusesWhatIsNotAnExistingFile) {
  auto missing = replace_executable_file((dir_.path() / "absent").string(), bytes_of("x"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->rfind("cannot find the executable ", 0), 0u) << *missing;
  auto directory = replace_executable_file(dir_.str(), bytes_of("x"));
  ASSERT_TRUE(directory.has_value());
  EXPECT_NE(directory->find("is not a regular file"), std::string::npos);
  // The path is valid here, so the empty update alone causes the refusal, and the old file must
  // survive it.
  EXPECT_EQ(replace_executable_file(exe_.string(), {}), "the update is empty");
  EXPECT_EQ(read_file(exe_), old_);
}

TEST(RunningExecutable, IsThisTestProgram) {
  auto path = running_executable_path();
  ASSERT_TRUE(path.has_value());
  // Tied to the name of the test binary: renaming that build target means changing this text.
  EXPECT_EQ(std::filesystem::path(*path).filename(), "tolvarek_tests");
}

}  // namespace
}  // namespace tolvarek_desktop::services::updater
