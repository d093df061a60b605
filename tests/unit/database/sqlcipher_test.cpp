/*
 * Creates a keyed database in a temporary directory, reads its raw bytes for plaintext, then
 * reopens it with the right key and a wrong one. Each step goes through Database::open, then a
 * connection that runs or prepares SQL. A second test asks the linked library for its cipher
 * version.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "database/database.h"
#include "support/raw_keys.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {
using tolvarek_test::key_of;

// A file that can't be opened yields an empty string, not an error.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(SqlCipher, WritesAnEncryptedFileThatOnlyTheKeyOpens) {
  tolvarek_test::TempDir dir;
  std::string path = dir.str() + "/vault.db3";
  {
    // The inner block closes this database before its bytes are read and the file is reopened.
    auto db = db::Database::open(path, key_of(7));
    auto conn = db.connection();
    conn->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    conn->exec("INSERT INTO app_settings VALUES ('secret_marker', 'patient Dupont');");
  }
  std::string raw = file_bytes(path);
  // An empty string would pass all three searches below, so the size is asserted first.
  ASSERT_GT(raw.size(), 4096u);
  EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos) << "the header is in the clear";
  EXPECT_EQ(raw.find("secret_marker"), std::string::npos);
  EXPECT_EQ(raw.find("Dupont"), std::string::npos);

  // Same key: the row is there.
  auto db = db::Database::open(path, key_of(7));
  auto conn = db.connection();
  auto st = conn->prepare("SELECT value FROM app_settings WHERE key = 'secret_marker'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "patient Dupont");

  // Wrong key: refused on the first read with "file is not a database".
  try {
    // No query follows: open itself must throw for key 8.
    db::Database::open(path, key_of(8));
    FAIL() << "a wrong key opened the vault";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.kind, db::DatabaseError::Kind::Sqlite);
    EXPECT_NE(e.display().find("file is not a database"), std::string::npos) << e.display();
  }
}

TEST(SqlCipher, ReportsTheCipherVersion) {
  tolvarek_test::TempDir dir;
  auto db = db::Database::open(dir.str() + "/v.db3", key_of(1));
  auto conn = db.connection();
  auto st = conn->prepare("PRAGMA cipher_version");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "4.5.5 community");
}
