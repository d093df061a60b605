/*
 * Exercises choosing the log directory from the environment, creating it for its owner only, and
 * deleting old log files from it. Apart from the path choice, which is compared as text, the tests
 * act on real files in a temporary directory and look at what is left there. Failures come back as
 * an optional text, empty on success, which is compared with the system's own message.
 */
#include "logging/log_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "log_test_support.h"
#include "test_env.h"

namespace tolvarek_desktop::logging {
namespace {

namespace fs = std::filesystem;

// The order is XDG_DATA_HOME, then `.local/share` under HOME, then TMPDIR, then `/tmp`. A value
// that is not valid UTF-8 is passed over like an unset one: a bad HOME with no TMPDIR ends in
// `/tmp/vandrelix/logs`.
TEST(LogDir, ResolvedFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home, tmpdir;
    std::string expected;
  };
  const Case cases[] = {
      {"/data", "/home/user", std::nullopt, "/data/vandrelix/logs"},
      {"", "/home/user", std::nullopt, "/home/user/.local/share/vandrelix/logs"},
      {std::nullopt, "/home/user", std::nullopt, "/home/user/.local/share/vandrelix/logs"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/vandrelix/logs"},
      {std::nullopt, std::nullopt, "/var/tmp/x", "/var/tmp/x/vandrelix/logs"},
      {"/bad\xff", "/home/user", std::nullopt, "/home/user/.local/share/vandrelix/logs"},
      {std::nullopt, "/bad\xff", std::nullopt, "/tmp/vandrelix/logs"},
  };
  for (const auto& c : cases) {
    tolvarek_test::ScopedEnv env;
    // All three are set or cleared in each case, since a value inherited from the test run could
    // otherwise decide the result.
    for (auto [name, value] : {std::pair{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}, {"TMPDIR", c.tmpdir}}) {
      if (value) env.set(name, *value);
      else env.unset(name);
    }
    EXPECT_EQ(resolve_log_dir().string(), c.expected);
  }
}

// The mask drops the file type bits that st_mode also holds. If stat fails, the zeroed struct
// gives mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(LogDir, CreatedPrivateWithItsParents) {
  tolvarek_test::TempDir tmp;
  const fs::path dir = tmp.path() / "data" / "vandrelix" / "logs";
  ASSERT_FALSE(create_log_dir(dir).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "data" / "vandrelix"), 0700u);

  // A directory left world-readable by an earlier version is narrowed.
  ::chmod(dir.c_str(), 0755);
  ASSERT_FALSE(create_log_dir(dir).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(LogDir, CreationFailureGivesTheSystemError) {
  tolvarek_test::TempDir tmp;
  // A regular file in the middle of the path makes creation fail whatever the user's rights, which
  // a directory without write permission would not do for root.
  std::ofstream(tmp.path() / "file") << "x";
  auto err = create_log_dir(tmp.path() / "file" / "vandrelix" / "logs");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Not a directory");
}

// Sets the modification time after writing, because writing would move it back to now. A negative
// age puts the file in the future.
void touch(const fs::path& p, double age_seconds) {
  std::ofstream(p) << "{}\n";
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double t = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - age_seconds;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
  // What is left after the whole seconds becomes nanoseconds: 1000.25 gives 1000 s and 250000000
  // ns.
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((t - static_cast<double>(static_cast<time_t>(t))) * 1e9);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Both the name and the modification time count. `app.log` and `app.log.bak` go because of their
// age, though neither name carries a date, while `other.log` stays at 100 days.
TEST(LogPruning, DeletesOnlyOldLogFiles) {
  tolvarek_test::TempDir tmp;
  const double day = 86400;
  const fs::path d = tmp.path();
  touch(d / "app.log.2025-01-01", 15 * day);
  touch(d / "app.log", 20 * day);
  touch(d / "app.log.bak", 30 * day);
  touch(d / "app.log.2025-01-02", 14 * day - 60);  // inside the window by a minute
  touch(d / "app.log.recent", 1 * day);
  touch(d / "other.log", 100 * day);
  touch(d / "app.log.future", -3 * day);
  fs::create_directory(d / "app.log.old");
  touch(d / "target-of-link", 100 * day);
  fs::create_symlink(d / "target-of-link", d / "other-link");

  const PruneOutcome out = prune_old_log_files(d, 14);
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(out.deleted, 3u);
  for (const char* gone : {"app.log.2025-01-01", "app.log", "app.log.bak"}) EXPECT_FALSE(fs::exists(d / gone)) << gone;
  for (const char* kept : {"app.log.2025-01-02", "app.log.recent", "other.log", "app.log.future", "app.log.old"})
    EXPECT_TRUE(fs::exists(d / kept)) << kept;
}

// An absent directory simply has nothing to prune, so it is not reported as an error.
TEST(LogPruning, MissingDirectoryDeletesNothing) {
  tolvarek_test::TempDir tmp;
  const PruneOutcome out = prune_old_log_files(tmp.path() / "absent", 14);
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(out.deleted, 0u);
}

TEST(LogPruning, UnlistableDirectoryIsAnError) {
  tolvarek_test::TempDir tmp;
  // The path exists but is a regular file, so listing it fails, unlike the absent directory above.
  const fs::path not_a_dir = tmp.path() / "app.log.2020-01-01";
  touch(not_a_dir, 0);
  const PruneOutcome out = prune_old_log_files(not_a_dir, 14);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(*out.error, "Not a directory");
}

}  // namespace
}  // namespace tolvarek_desktop::logging
