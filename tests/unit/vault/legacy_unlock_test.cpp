// Unlocking a vault of the earlier password-derived key scheme converts it once.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/database.h"
#include "database/legacy.h"
#include "database/migration.h"
#include "vault_fixture.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds a vault file under the old scheme directly through the database layer, then drives it
// with the same commands as any other vault. The files beside the database show which scheme is in
// force: .salt before the conversion, .mkw after it.
class LegacyUnlock : public vault_test::VaultCommands {
 protected:
  // A legacy vault at schema version 20 with one patient: the key is Argon2id(password, .salt).
  void make_legacy_vault(const std::string& password) {
    std::array<unsigned char, 16> salt{};
    // The file and the key derivation must use the same salt, or the right password would not open
    // the vault.
    salt.fill(0x33);
    vault_test::write_file(beside(".salt"), std::string(salt.begin(), salt.end()));
    crypto::SecureBuffer hex = db::derive_legacy_key_hex(password, salt);
    db::RawKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
      // Two hex digits make one byte: for i = 3 the characters at 6 and 7 are read, and "3f" gives
      // 63.
      key[i] = static_cast<unsigned char>(std::stoi(std::string(hex.view().substr(2 * i, 2)), nullptr, 16));
    }
    auto db = db::Database::open(state_->db_path, key, 1);
    auto c = db.connection();
    ASSERT_TRUE(db::migrate(*c, 20));
    c->exec("INSERT INTO patient (legacy_id, first_name) VALUES ('patient-old', 'Léa');");
  }
};

TEST_F(LegacyUnlock, TheFirstUnlockConvertsTheVaultAndKeepsItsRows) {
  make_legacy_vault("old secret");
  EXPECT_EQ(ok("check_database_state"), json("ready"));
  fails("unlock_database", {{"password", "not it"}}, "invalid master password");
  // A wrong password must convert nothing, so that the right one still finds the old scheme
  // intact.
  EXPECT_FALSE(fs::exists(beside(".mkw")));
  EXPECT_TRUE(fs::exists(beside(".salt")));

  ok("unlock_database", {{"password", "old secret"}});
  ASSERT_TRUE(unlocked());
  EXPECT_TRUE(fs::exists(beside(".mkw")));
  EXPECT_FALSE(fs::exists(beside(".salt")));
  EXPECT_FALSE(fs::exists(beside(".migration")));
  auto c = tolvarek_test::leased_pool(*state_)->connection();
  // One row answers two questions: whether the patient survived and whether the schema was brought
  // up to date.
  auto st = c->prepare(
      "SELECT first_name, (SELECT user_version FROM pragma_user_version) FROM patient WHERE legacy_id = 'patient-old'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "Léa");
  EXPECT_EQ(st.column_int64(1), db::kSchemaVersion);

  // Without locking, the next unlock would not have to open the converted vault from its files.
  ok("lock_database");
  ok("unlock_database", {{"password", "old secret"}});  // now through the .mkw
  EXPECT_TRUE(unlocked());
}

}  // namespace
