// Hostile archives against the restore's extraction: nothing is written outside the staging
// folder, no link or special file is created, and the refusal names the first faulty entry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "services/backup/backup_error.h"
#include "services/backup/restore.h"
#include "services/backup/restore_extract.h"
#include "support/full_disk.h"
#include "tar_builder.h"
#include "test_env.h"

using namespace tolvarek_desktop::services::backup;
using backup_test::TarBuilder;
namespace fs = std::filesystem;

namespace {

// Gives the refusal's text, or an empty string when the extraction went through, so comparing with
// an expected text also catches an archive wrongly accepted. Exceptions of other types pass on and
// fail the test.
std::string extract_failure(const std::vector<unsigned char>& tar, const fs::path& staging) {
  try {
    extract_tar_hardened(tar, staging, "R");
  } catch (const BackupError& e) {
    return e.what();
  }
  return "";
}

std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  // The iterator would throw on a missing folder, so that case counts as zero files.
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

TEST(HardenedExtraction, RefusesHostileEntries) {
  const std::string special = "entrée d'archive non autorisée (lien ou type spécial)";
  struct Case {
    const char* what;
    TarBuilder tar;
    std::string text;
  };
  // The expected texts also pin the order of checks. "type before path" carries two faults and
  // must report the type. A name outside the root is quoted whole, while an unsafe path is quoted
  // after the root is stripped: `R/../x` gives `../x`. In the PAX and long-name cases the quoted
  // path is the overriding one, not the harmless name in the entry's own header.
  std::vector<Case> cases = {
      {"symlink outside prefixes", TarBuilder().dir("R/").entry("R/misc/l", '2', "", "/etc/passwd"), special},
      {"hard link", TarBuilder().dir("R/").entry("R/db/h", '1', "", "R/db/x"), special},
      {"char device", TarBuilder().dir("R/").entry("R/db/c", '3'), special},
      {"block device", TarBuilder().dir("R/").entry("R/db/b", '4'), special},
      {"fifo", TarBuilder().dir("R/").entry("R/db/f", '6'), special},
      {"contiguous", TarBuilder().dir("R/").entry("R/db/c", '7', "data"), special},
      {"global header", TarBuilder().dir("R/").pax({{"comment", "x"}}, 'g').file("R/db/x", "d"), special},
      {"old GNU sparse", TarBuilder().dir("R/").entry("R/db/s", 'S', "data"), special},
      {"PAX sparse",
       TarBuilder().dir("R/").pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}}).file("R/db/s", "d"), special},
      {"unknown flag", TarBuilder().dir("R/").entry("R/db/u", 'Z', "data"), special},
      {"type before path", TarBuilder().entry("../evil", '2', "", "x"), special},
      {"parent", TarBuilder().dir("R/").file("R/../x", "d"), "chemin d'entrée non sûr: ../x"},
      {"outside root", TarBuilder().file("other/db/x", "d"), "entrée hors préfixe attendu: other/db/x"},
      {"absolute", TarBuilder().file("/R/db/x", "d"), "entrée hors préfixe attendu: /R/db/x"},
      {"leading ./", TarBuilder().file("./R/db/x", "d"), "entrée hors préfixe attendu: ./R/db/x"},
      {"PAX path with ..", TarBuilder().dir("R/").pax({{"path", "R/db/../../../x"}}).file("R/db/ok", "d"),
       "chemin d'entrée non sûr: db/../../../x"},
      {"GNU long name with ..",
       TarBuilder().dir("R/").long_name("R/" + std::string(100, 'a') + "/../../x").file("R/a", "d"),
       "chemin d'entrée non sûr: " + std::string(100, 'a') + "/../../x"},
  };
  for (auto& c : cases) {
    // A fresh folder per case, so one case's leftovers can neither fail nor hide another.
    tolvarek_test::TempDir dir;
    fs::path staging = dir.path() / "staging";
    EXPECT_EQ(extract_failure(c.tar.finish(), staging), c.text) << c.what;
    // Nothing escaped, and no link exists anywhere below the temporary folder.
    EXPECT_FALSE(fs::exists(dir.path() / "x")) << c.what;
    // is_symlink looks at the entry itself, so a dangling link is found too.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) EXPECT_FALSE(e.is_symlink()) << c.what;
  }
}

// Unexpected files such as `notes.txt` are skipped without a refusal, a `.` component inside a
// path is dropped, and of two entries with the same path the later one wins.
TEST(HardenedExtraction, KeepsOnlyExpectedFilesAndCreatesPrivateOnes) {
  tolvarek_test::TempDir dir;
  fs::path staging = dir.path() / "staging";
  auto tar = TarBuilder()
                 .dir("R/")
                 .file("R/notes.txt", "skipped")
                 .file("R/./db/vandrelix.db3", "db")
                 .file("R/config/anything.json", "{}")
                 .dir("R/misc/")
                 .file("R/files/other/x", "skipped")
                 .file("R/files/invoices/2024/a.pdf", "first")
                 .file("R/files/invoices/2024/a.pdf", "second")
                 .finish();
  extract_tar_hardened(tar, staging, "R");
  EXPECT_FALSE(fs::exists(staging / "notes.txt"));
  EXPECT_FALSE(fs::exists(staging / "files" / "other"));
  EXPECT_TRUE(fs::is_directory(staging / "misc"));
  EXPECT_TRUE(fs::exists(staging / "config" / "anything.json"));
  std::ifstream in(staging / "files" / "invoices" / "2024" / "a.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  // The database, the config file and one invoice: the repeated invoice path leaves a single file.
  EXPECT_EQ(count_files(staging), 3u);
  struct stat st {};
  ASSERT_EQ(::stat((staging / "db" / "vandrelix.db3").c_str(), &st), 0);
  // The mask drops the file type bits. Under a common umask such as 022 a plainly created file
  // would come out as 0644, so the mode must be set on purpose.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((staging / "db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HardenedExtraction, RefusesANonEmptyStagingFolderAndEmptyArchives) {
  tolvarek_test::TempDir dir;
  fs::path staging = dir.path() / "staging";
  fs::create_directories(staging / "sub");
  // An empty subfolder is enough to make the staging folder non-empty, and the archive itself has
  // nothing to refuse.
  EXPECT_EQ(extract_failure(TarBuilder().dir("R/").finish(), staging),
            "staging dir must be empty for a hardened extraction (pre-existing symlink risk)");
  // The second archive does hold entries, but `/abs` and `./dot` offer no root folder name, so it
  // gets the same text as one without entries.
  for (auto tar : {TarBuilder().finish(), TarBuilder().file("/abs", "x").file("./dot", "y").finish()}) {
    try {
      detect_root_prefix(tar);
      ADD_FAILURE() << "no failure";
    } catch (const BackupError& e) {
      EXPECT_STREQ(e.what(), "archive vide");
    }
  }
  // The unusable `./x` is passed over and the first component of `root/db/x` is taken.
  EXPECT_EQ(detect_root_prefix(TarBuilder().file("./x", "a").file("root/db/x", "b").finish()), "root");
}

// A file is written whole whatever its size against the reader's 64 KiB pieces, and a write that
// finds no room names the file with the system's reason.
TEST(HardenedExtraction, WritesFilesAcrossPiecesAndNamesAWriteThatFails) {
  tolvarek_test::TempDir dir;
  // One byte under a piece, exactly one, one byte over, and three pieces plus 7 bytes (196615).
  for (std::size_t size : {std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{3 * 65536 + 7}}) {
    std::string body(size, '\0');
    // The pattern repeats after 23 bytes, which does not divide 65536: the second piece starts at
    // `j`, not `a`, so swapped or repeated pieces would show.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
    const fs::path staging = dir.path() / ("staging-" + std::to_string(size));
    extract_tar_hardened(TarBuilder().file("R/db/vandrelix.db3", body).finish(), staging, "R");
    std::ifstream in(staging / "db" / "vandrelix.db3", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body) << size;
  }
  const fs::path staging = dir.path() / "full";
  const auto tar = TarBuilder().file("R/db/vandrelix.db3", std::string(200000, 'x')).finish();
  // The 200000-byte body crosses the limit partway through, so the failure comes from a write and
  // not from opening the file.
  tolvarek_test::FileSizeLimit limit(100000);
  // Without a working limit the extraction would succeed and the next check would blame the wrong
  // thing.
  ASSERT_TRUE(limit.active());
  EXPECT_EQ(extract_failure(tar, staging), "extract '" + (staging / "db" / "vandrelix.db3").string() +
                                               "': " + std::error_code(EFBIG, std::generic_category()).message());
}
