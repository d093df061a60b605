/*
 * Checks the two helpers that keep files and folders private to their owner. One creates missing
 * folders with mode 0700 and leaves existing ones as they are; the other takes the group and other
 * bits off an existing path and reports whether it changed anything. Each test sets the modes it
 * starts from and reads them back from the disk afterwards.
 */
#include "runtime/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/file_modes.h"
#include "test_env.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
using tolvarek_test::mode_of;

TEST(CreatePrivateDirectories, MakesTheMissingFoldersOwnerOnlyAndKeepsTheOthers) {
  tolvarek_test::ScopedUmask umask;
  tolvarek_test::TempDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  // Set explicitly because create_directory applies the process umask, and the test needs a known
  // 0755 to see that it survives.
  fs::permissions(shared, fs::perms(0755), fs::perm_options::replace);
  runtime::create_private_directories(shared / "2026" / "03");
  EXPECT_EQ(mode_of(shared), 0755u);  // a folder the user made is theirs to open
  EXPECT_EQ(mode_of(shared / "2026"), 0700u);
  EXPECT_EQ(mode_of(shared / "2026" / "03"), 0700u);
  runtime::create_private_directories(shared / "2026" / "03");  // already there: nothing to do

  std::ofstream(dir.path() / "file") << "x";
  try {
    runtime::create_private_directories(dir.path() / "file" / "below");
    ADD_FAILURE() << "a file in the way is refused";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
}

TEST(NarrowToOwner, TakesGroupAndOthersOffOurFilesAndFoldersOnly) {
  tolvarek_test::TempDir dir;
  const struct {
    const char* name;
    bool folder;
    unsigned before;
    unsigned after;
  } cases[] = {
      {"wide.db3", false, 0644, 0600},     {"open.bin", false, 0666, 0600},   {"private", false, 0600, 0600},
      {"read-only", false, 0400, 0400},    {"group-only", false, 0640, 0600}, {"index", true, 0755, 0700},
      {"private-index", true, 0700, 0700},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / c.name;
    if (c.folder) {
      fs::create_directory(p);
    } else {
      std::ofstream(p) << "x";
    }
    fs::permissions(p, fs::perms(c.before), fs::perm_options::replace);
    // The result is true only when the mode really changed: 0644 becomes 0600 and answers true,
    // while 0400 stays 0400 and answers false, so no owner bit is ever added.
    EXPECT_EQ(runtime::narrow_to_owner(p), c.before != c.after) << c.name;
    EXPECT_EQ(mode_of(p), c.after) << c.name;
  }
  // A link is left as it is, and so is the file it names.
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "x";
  fs::permissions(target, fs::perms(0644), fs::perm_options::replace);
  fs::create_symlink(target, dir.path() / "link");
  EXPECT_FALSE(runtime::narrow_to_owner(dir.path() / "link"));
  EXPECT_EQ(mode_of(target), 0644u);
  // A missing path answers false and does not throw.
  EXPECT_FALSE(runtime::narrow_to_owner(dir.path() / "missing"));
}
