#include "runtime/file_io.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/disk_full.h"
#include "support/byte_files.h"
#include "support/full_disk.h"
#include "test_env.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

using tolvarek_test::read_bytes;
using tolvarek_test::write_bytes;

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

int error_number_of(const fs::path& p, std::size_t max_bytes) {
  try {
    runtime::read_small_file(p, max_bytes);
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

}  // namespace

TEST(WriteAtomic, ReplacesWholeWithMode0600AndLeavesNoTemporary) {
  tolvarek_test::TempDir dir;
  const fs::path target = dir.path() / "file.bin";
  // A stale temporary file from a crashed write, world-readable: reused and restricted.
  write_bytes(dir.path() / "file.bin.tmp", std::vector<unsigned char>(500, 7));
  fs::permissions(dir.path() / "file.bin.tmp", fs::perms(0644));
  const std::vector<unsigned char> data = {1, 2, 3};
  runtime::write_atomic(target, data);
  EXPECT_EQ(read_bytes(target), data);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(dir.path() / "file.bin.tmp"));

  EXPECT_THROW(runtime::write_atomic(dir.path() / "missing" / "file.bin", data), std::system_error);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// A write that finds no room (a full folder: tmpfs, or a file-size limit where mounting is refused)
// fails with the system's disk-full error, keeps the previous file and leaves no half-written copy.
TEST(WriteAtomic, AFullDiskKeepsThePreviousFileAndLeavesNoTemporary) {
  tolvarek_test::TempDir dir;
  const std::vector<unsigned char> before(100, 1);
  const std::vector<unsigned char> after(64 * 1024, 2);
  int error = 0;
  {
    tolvarek_test::FullFolder full(dir.path() / "full");
    write_bytes(full.path() / "file.bin", before);
    ASSERT_TRUE(full.fill());
    try {
      runtime::write_atomic(full.path() / "file.bin", after);
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
    EXPECT_TRUE(runtime::is_disk_full_errno(error)) << error;
    EXPECT_EQ(read_bytes(full.path() / "file.bin"), before);
    EXPECT_FALSE(fs::exists(full.path() / "file.bin.tmp"));
    full.make_room();
    runtime::write_atomic(full.path() / "file.bin", after);
    EXPECT_EQ(read_bytes(full.path() / "file.bin"), after);
  }
  for (int e : {ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(runtime::is_disk_full_errno(e)) << e;
  for (int e : {0, EIO, EACCES, ENOENT}) EXPECT_FALSE(runtime::is_disk_full_errno(e)) << e;
}

// Every byte reaches a reader that takes them in small reads (more than a pipe holds at once), and
// a write that finds no room throws its error number.
TEST(WriteAll, WritesEveryByteOrThrowsTheErrorNumber) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::vector<unsigned char> sent(300000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> received;
  std::thread reader([&] {
    unsigned char piece[1000];
    for (ssize_t n; (n = ::read(ends[0], piece, sizeof piece)) > 0;) received.insert(received.end(), piece, piece + n);
  });
  runtime::write_all(ends[1], sent);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(received, sent);

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int err = 0;
  try {
    runtime::write_all(full, sent);
  } catch (const std::system_error& e) {
    err = e.code().value();
  }
  ::close(full);
  EXPECT_EQ(err, ENOSPC);
}

TEST(ReadSmallFile, ReadsUpToTheLimitAndOnlyMeasuresLargerFiles) {
  tolvarek_test::TempDir dir;
  struct Case {
    std::size_t file_size;
    std::size_t limit;
    bool read;
  };
  const Case cases[] = {
      {0, 16, true},      // empty file: read, nothing in it
      {15, 16, true},     // below the limit
      {16, 16, true},     // exactly at the limit
      {17, 16, false},    // one byte over: measured, not read
      {5000, 16, false},  // far over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_size << " bytes, limit " << c.limit);
    std::vector<unsigned char> content(c.file_size);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + 1);
    const fs::path p = dir.path() / ("f" + std::to_string(c.file_size));
    write_bytes(p, content);
    const runtime::SmallFile f = runtime::read_small_file(p, c.limit);
    EXPECT_EQ(f.size, c.file_size);
    if (c.read) {
      EXPECT_EQ(f.bytes, content);
    } else {
      EXPECT_TRUE(f.bytes.empty());
    }
  }
}

TEST(ReadSmallFile, MissingFilesAndDirectoriesThrowTheirErrorNumber) {
  tolvarek_test::TempDir dir;
  EXPECT_EQ(error_number_of(dir.path() / "absent", 16), ENOENT);
  EXPECT_EQ(error_number_of(dir.path(), 16), EISDIR);
  write_bytes(dir.path() / "plain", std::vector<unsigned char>{1});
  EXPECT_EQ(error_number_of(dir.path() / "plain" / "below", 16), ENOTDIR);
}

// The backup reads its manifest, its archive and the restore marker whole; the error numbers are
// what their failure texts show ("read manifest: No such file or directory").
TEST(ReadWholeFile, ReadsEveryByteAndThrowsTheErrorNumberOfAFileItCannotRead) {
  tolvarek_test::TempDir dir;
  std::vector<unsigned char> large(3 * 1024 * 1024 + 5);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i * 13 + 3);
  const struct {
    const char* name;
    std::vector<unsigned char> content;
  } files[] = {{"empty", {}}, {"one", {0}}, {"text", {'{', '}', '\n'}}, {"large", large}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    write_bytes(dir.path() / f.name, f.content);
    EXPECT_EQ(runtime::read_whole_file(dir.path() / f.name), f.content);
  }

  write_bytes(dir.path() / "plain", std::vector<unsigned char>{1});
  const struct {
    fs::path path;
    int error;
  } failures[] = {{dir.path() / "absent", ENOENT}, {dir.path(), EISDIR}, {dir.path() / "plain" / "below", ENOTDIR}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path.string());
    try {
      runtime::read_whole_file(c.path);
      ADD_FAILURE() << "read without error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
    }
  }
}

TEST(PathWithSuffix, AppendsToTheRawBytesOfTheWholePath) {
  EXPECT_EQ(runtime::path_with_suffix("/data/vandrelix.db3", ".mkw"), fs::path("/data/vandrelix.db3.mkw"));
  EXPECT_EQ(runtime::path_with_suffix("/data/", ".bak"), fs::path("/data/.bak"));
  EXPECT_EQ(runtime::path_with_suffix(std::string("/data/\xff.db3"), "-wal"),
            fs::path(std::string("/data/\xff.db3-wal")));
}

namespace {

// The characters an address may not hold as they are come out escaped, and the address gives
// back the very path; a relative path is made absolute first.
TEST(FileUri, EscapesWhatAnAddressMayNotHoldAndGivesBackThePath) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/srv/plain", "file:///srv/plain"},
      {"/srv/Cabinet Dupont", "file:///srv/Cabinet%20Dupont"},
      {"/srv/dossier #2", "file:///srv/dossier%20%232"},
      {"/srv/50% remis", "file:///srv/50%25%20remis"},
      {"/srv/Données/é", "file:///srv/Donn%C3%A9es/%C3%A9"},
      {"/srv/a?b", "file:///srv/a%3Fb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::file_uri(c.path), c.uri) << c.path;
    gchar* back = g_filename_from_uri(c.uri, nullptr, nullptr);
    ASSERT_NE(back, nullptr) << c.uri;
    EXPECT_EQ(std::string(back), c.path);
    g_free(back);
  }
  EXPECT_EQ(runtime::file_uri("relative"), runtime::file_uri(fs::current_path() / "relative"));
}

}  // namespace
