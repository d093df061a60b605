/*
 * Checks the marker file that says biometric unlock is on for a database, and the key calls behind
 * it on a platform without support. The marker sits beside the database under the same name plus
 * .bio, and a query reflects its present bytes, so the tests switch the state by rewriting the
 * file. The database itself need not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/biometric.h"
#include "test_env.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {
void write_marker(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

TEST(BiometricMarker, CountsOnlyAWholeHeaderOfNineBytesOrMore) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  const fs::path marker = dir.path() / "vandrelix.db3.bio";
  EXPECT_EQ(db::bio_path_for_db(db_path), marker);
  EXPECT_FALSE(db::bio_is_enabled(db_path));

  using namespace std::string_literals;
  // Four magic bytes, version byte 1 and at least four more: 4 + 1 + 4 = 9 passes, 8 fails. The
  // literals are split after the version because a hex escape also swallows the hex digits that
  // follow it, here a to d.
  const std::pair<std::string, bool> cases[] = {
      {"BIO1\x01"
       "abcd"s,
       true},
      {"BIO1\x01"
       "abcdefgh"s,
       true},
      {"BIO1\x01"
       "abc"s,
       false},
      {"BIO1\x02"
       "abcd"s,
       false},
      {"BIO2\x01"
       "abcd"s,
       false},
      {"bio1\x01"
       "abcd"s,
       false},
      {""s, false},
  };
  for (const auto& [bytes, enabled] : cases) {
    write_marker(marker, bytes);
    EXPECT_EQ(db::bio_is_enabled(db_path), enabled) << bytes.size();
  }
  // A directory under the marker's name must read as not enabled, without an exception.
  fs::remove(marker);
  fs::create_directory(marker);
  EXPECT_FALSE(db::bio_is_enabled(db_path));
}

TEST(BiometricPlatform, IsUnsupportedAndWritesNothing) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  const db::MasterKey key = db::MasterKey::generate();
  try {
    db::biometric_store_master_key(db_path, key);
    FAIL();
  } catch (const db::KeyFileError& e) {
    EXPECT_STREQ(e.what(), "biometric unlock not supported on this platform");
  }
  EXPECT_THROW(db::biometric_load_master_key(db_path), db::KeyFileError);
  EXPECT_NO_THROW(db::biometric_disable(db_path));
  // A refused store must not leave a marker behind, or the feature would look enabled with no key
  // to load.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(BiometricMarker, RemovalForResetsSucceedsWhenAbsent) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  EXPECT_TRUE(db::remove_bio_marker(db_path));
  write_marker(dir.path() / "vandrelix.db3.bio", "BIO1\x01xxxx");
  EXPECT_TRUE(db::bio_is_enabled(db_path));
  EXPECT_TRUE(db::remove_bio_marker(db_path));
  EXPECT_FALSE(fs::exists(dir.path() / "vandrelix.db3.bio"));
}
