// Password change, recovery codes and the biometric commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vault_session.h"
#include "database/key_files/mkw_file.h"
#include "vault_fixture.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using SecurityCommands = vault_test::VaultCommands;

// Tries to unwrap the key file that belongs to `db` and leaves the session alone, so it works with
// the vault open or locked. A KeyFileError of whatever cause reads as false; another exception
// escapes and fails the test.
bool password_opens(const fs::path& db, const std::string& password) {
  try {
    db::load_master_key(db, password);
    return true;
  } catch (const db::KeyFileError&) {
    return false;
  }
}

// The password wraps the master key and does not encrypt the database itself, so a change has to
// show in the key file while the database keeps its bytes.
TEST_F(SecurityCommands, ChangingThePasswordRewrapsOnlyTheKeyFile) {
  create_vault();
  fails("change_master_password", {{"currentPassword", " "}, {"newPassword", "x"}}, "current password required");
  fails("change_master_password", {{"currentPassword", "correct horse"}, {"newPassword", "\t"}},
        "new password required");
  // The vault is still locked here. A wrong current password gets its own text and the right one,
  // on the next line, hears about the lock, so the password is checked before the lock state.
  fails("change_master_password", {{"currentPassword", "wrong"}, {"newPassword", "x"}}, "invalid current password");
  fails("change_master_password", {{"currentPassword", "correct horse"}, {"newPassword", "x"}}, "database is locked");

  ok("unlock_database", {{"password", "correct horse"}});
  ok("lock_database");  // the database file settles before we compare it
  ok("unlock_database", {{"password", "correct horse"}});
  // Both readings of the database file are taken with the vault open, on either side of the
  // change, so no lock or unlock can account for a difference.
  std::string db_before = vault_test::file_bytes(db_path());
  EXPECT_EQ(ok("change_master_password", {{"currentPassword", "correct horse"}, {"newPassword", "x"}}), json(nullptr));
  EXPECT_FALSE(password_opens(db_path(), "correct horse"));
  EXPECT_TRUE(password_opens(db_path(), "x"));
  EXPECT_EQ(vault_test::file_bytes(db_path()), db_before);
  // The same password again is accepted.
  ok("change_master_password", {{"currentPassword", "x"}, {"newPassword", "x"}});
  // password_opens shows that the key file unwraps; this opening shows that the key inside is
  // still the one the database was encrypted with.
  ok("lock_database");
  ok("unlock_database", {{"password", "x"}});
}

TEST_F(SecurityCommands, OnlyTheLatestRecoveryCodeOpensTheVault) {
  create_vault();
  // The status is answered while the vault is locked, unlike the generation of a code on the next
  // line, which is refused even with the right password.
  EXPECT_EQ(ok("get_recovery_status"), json({{"has_recovery_code", false}, {"generated_at", nullptr}}));
  fails("generate_recovery_code", {{"currentPassword", "correct horse"}}, "database is locked");
  ok("unlock_database", {{"password", "correct horse"}});
  fails("generate_recovery_code", {{"currentPassword", ""}}, "current password required");
  fails("generate_recovery_code", {{"currentPassword", "wrong"}}, "invalid password");

  std::string first = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  std::string second = ok("regenerate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  EXPECT_EQ(second.size(), 31u);
  EXPECT_NE(first, second);
  json status = ok("get_recovery_status");
  EXPECT_EQ(status["has_recovery_code"], true);
  EXPECT_TRUE(status["generated_at"].is_number_unsigned());

  ok("lock_database");
  // The first code was made by the same vault and password, so it is refused because the second
  // one took its place.
  fails("unlock_with_recovery_code", {{"recoveryCode", first}}, "invalid recovery code");
  EXPECT_FALSE(unlocked());
  // Set-up and the password unlock leave a sentinel behind; without this removal the check after
  // the recovery unlock would find the old file.
  fs::remove(sentinel());
  ok("unlock_with_recovery_code", {{"recoveryCode", second}});
  EXPECT_TRUE(unlocked());
  EXPECT_FALSE(fs::exists(sentinel())) << "a recovery unlock starts nothing and writes no sentinel";
  EXPECT_FALSE(state_->crypto_transport->has_signing_key());
}

TEST_F(SecurityCommands, ResetAfterRecoveryNeedsARecoveryOpening) {
  create_and_unlock();
  std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  // The length is given so that exactly nine bytes are written: four letters, the byte 1 and four
  // dots. The marker is there for the reset further down to remove.
  vault_test::write_file(beside(".bio"), std::string("BIO1\x01....", 9));
  // The vault is open and a code exists, yet the reset is refused: what counts is how this opening
  // was made.
  fails("reset_password_after_recovery", {{"newPassword", "longenough"}},
        "the vault was not opened with a recovery code");

  ok("lock_database");
  fails("reset_password_after_recovery", {{"newPassword", "longenough"}}, "database is locked");
  ok("unlock_with_recovery_code", {{"recoveryCode", code}});
  // Eleven characters as typed but seven without the outer blanks, so the length is judged on the
  // trimmed text.
  fails("reset_password_after_recovery", {{"newPassword", "  1234567  "}}, "password must be at least 8 characters");
  // Four characters that take eight bytes in UTF-8: the minimum counts characters, and a byte
  // count would let this through.
  fails("reset_password_after_recovery", {{"newPassword", "éééé"}}, "password must be at least 8 characters");
  EXPECT_TRUE(password_opens(db_path(), "correct horse")) << "nothing changed yet";

  // Eight characters remain after trimming, so it passes, but the password is stored with its
  // blanks, as the next check with the untrimmed text shows.
  ok("reset_password_after_recovery", {{"newPassword", " 12345678 "}});
  EXPECT_TRUE(unlocked());
  EXPECT_TRUE(password_opens(db_path(), " 12345678 "));
  EXPECT_FALSE(password_opens(db_path(), "correct horse"));
  EXPECT_EQ(ok("get_recovery_status"), json({{"has_recovery_code", false}, {"generated_at", nullptr}}));
  EXPECT_FALSE(fs::exists(beside(".bio")));
  // The vault is still open in the same session, but one reset uses up the recovery opening.
  fails("reset_password_after_recovery", {{"newPassword", "another password"}},
        "the vault was not opened with a recovery code");
  ok("lock_database");
  fails("unlock_with_recovery_code", {{"recoveryCode", code}}, "invalid recovery code");
}

TEST_F(SecurityCommands, APasswordUnlockEndsTheRecoveryPeriod) {
  create_and_unlock();
  std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  ok("lock_database");
  ok("unlock_with_recovery_code", {{"recoveryCode", code}});
  // There is no lock in between: the password unlock replaces the recovery opening while the vault
  // stays open.
  ok("unlock_database", {{"password", "correct horse"}});
  fails("reset_password_after_recovery", {{"newPassword", "longenough"}},
        "the vault was not opened with a recovery code");
}

// A recovery unlock over the open vault replaces its pool, so the workers of the session it
// replaces, which read and write through the old pool, stop; it starts none of its own.
TEST_F(SecurityCommands, ARecoveryUnlockOverTheOpenVaultStopsTheOldSessionsWorkers) {
  create_and_unlock();
  const std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
  // Taken before the recovery unlock, because session_workers answers for the current session and
  // would no longer list these workers afterwards.
  const auto before = app::session_workers(*state_).present();
  ASSERT_FALSE(before.empty()) << "the password unlock starts workers";

  ok("unlock_with_recovery_code", {{"recoveryCode", code}});
  ASSERT_TRUE(unlocked());
  EXPECT_TRUE(app::session_workers(*state_).present().empty());
  // Each worker gets up to 30 seconds, as one may still be finishing its work when the unlock
  // command returns.
  for (const auto& worker : before) EXPECT_TRUE(worker->wait_stopped(std::chrono::seconds(30)));
  EXPECT_FALSE(tolvarek_test::search_index_of(*state_));
  // The opening is the recovery's own: its reset is accepted.
  ok("reset_password_after_recovery", {{"newPassword", "correct horse"}});
}

// The recovery period belongs to the opening a recovery code made: whatever ends that opening
// ends the period, and a new opening (even one made with a recovery code again) has its own.
TEST_F(SecurityCommands, TheRecoveryPeriodBelongsToItsOpening) {
  const json password = {{"password", "correct horse"}};
  // Each case starts from a fresh recovery opening, runs its commands, and must end with the vault
  // open. The empty arguments of a recovery unlock are a placeholder: the loop puts in the code it
  // has just generated.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, json>> after_recovery;  // commands run in between; any answer
    bool reset_allowed;
  } cases[] = {
      {"lock then password unlock", {{"lock_database", json::object()}, {"unlock_database", password}}, false},
      {"password unlock over the open vault", {{"unlock_database", password}}, false},
      {"refused password unlock", {{"unlock_database", {{"password", "wrong"}}}}, true},
      {"lock then a new recovery unlock", {{"lock_database", json::object()}, {"unlock_with_recovery_code", {}}}, true},
      {"nothing in between", {}, true},
  };
  create_and_unlock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case finds the vault open from the set-up; the later ones find it locked by the
    // end of the case before.
    if (!unlocked()) ok("unlock_database", password);
    // Made anew for each case, since an accepted reset deletes the code.
    const std::string code = ok("generate_recovery_code", {{"currentPassword", "correct horse"}}).get<std::string>();
    ok("lock_database");
    ok("unlock_with_recovery_code", {{"recoveryCode", code}});
    for (const auto& [name, args] : c.after_recovery) {
      // The names are plain char pointers, so a bare == would compare addresses and not text.
      if (std::string_view(name) == "unlock_with_recovery_code") {
        // The code still on disk opens the vault again, as a new recovery opening.
        ok(name, {{"recoveryCode", code}});
      } else {
        (void)run(name, args);
      }
    }
    // With the vault open, a refusal below can come from the kind of opening and not from the
    // lock, which has a text of its own.
    ASSERT_TRUE(unlocked());
    // The same password again, so that every case starts from the same vault.
    if (c.reset_allowed) {
      ok("reset_password_after_recovery", {{"newPassword", "correct horse"}});
      EXPECT_EQ(ok("get_recovery_status")["has_recovery_code"], false);
      // Once reset, the period is over for this opening too.
      fails("reset_password_after_recovery", {{"newPassword", "correct horse"}},
            "the vault was not opened with a recovery code");
    } else {
      fails("reset_password_after_recovery", {{"newPassword", "correct horse"}},
            "the vault was not opened with a recovery code");
      // A refused reset leaves the recovery code in place, where an accepted one removes it.
      EXPECT_EQ(ok("get_recovery_status")["has_recovery_code"], true);
    }
    ok("lock_database");
  }
}

TEST_F(SecurityCommands, BiometricUnlockIsUnsupportedAndWritesNothing) {
  create_vault();
  EXPECT_EQ(ok("biometric_availability").dump(), R"({"availability":"unsupported","is_enabled":false})");
  // The first marker counts as enabled; each of the others spoils one thing: a byte too short, a
  // fifth byte of 2 in place of 1, a wrong fourth letter.
  struct Marker {
    std::string bytes;
    bool enabled;
  } markers[] = {{std::string("BIO1\x01....", 9), true},
                 {std::string("BIO1\x01...", 8), false},
                 {std::string("BIO1\x02....", 9), false},
                 {std::string("BIOX\x01....", 9), false}};
  for (const auto& m : markers) {
    vault_test::write_file(beside(".bio"), m.bytes);
    EXPECT_EQ(ok("biometric_availability")["is_enabled"], m.enabled);
  }
  // The loop leaves its last marker on disk; it has to go for the later check to show that the
  // refused enabling wrote none.
  fs::remove(beside(".bio"));
  fails("enable_biometric_unlock", {{"currentPassword", "  "}}, "current password required");
  // The password is checked before the platform, so a wrong one is reported as such even where
  // biometric unlock cannot be enabled.
  fails("enable_biometric_unlock", {{"currentPassword", "wrong"}}, "invalid current password");
  fails("enable_biometric_unlock", {{"currentPassword", "correct horse"}},
        "biometric unlock not supported on this platform");
  EXPECT_FALSE(fs::exists(beside(".bio")));
  // Disabling succeeds with no marker there to remove.
  EXPECT_EQ(ok("disable_biometric_unlock"), json(nullptr));
  fails("unlock_with_biometric", json::object(), "biometric unlock failed");
  EXPECT_FALSE(unlocked());
}

}  // namespace
