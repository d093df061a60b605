// The account tokens against a real Secret Service. Run only through tests/with_session_keyring.sh,
// which gives each run a bus of its own: these tests never reach the user's keyring.
#include "services/account/secret_service_keyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "services/account/local_config.h"
#include "support/fake_app_handle.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop::services;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tells which set-up the script prepared. Each test asserts the mode it needs first, so a run
// outside the script stops there with a hint.
std::string mode() {
  const char* m = std::getenv("TOLVAREK_TEST_KEYRING");
  return m ? m : "";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test its own config directory and signs in through the same calls as the application,
// so a test can compare what reached the file with what reached the keyring.
class KeyringFile : public ::testing::Test {
 protected:
  KeyringFile() : app_("", (dir_.path() / "config").string()) {}
  // Takes the installed keyring away so that it does not carry over into the next test.
  ~KeyringFile() override { install_token_keyring(nullptr); }

  std::string file_text() const { return read_text(dir_.path() / "config" / "config.toml"); }
  // The device identifier is written first because keyring items are looked up by it. Both calls
  // return an error or nothing, hence ASSERT_FALSE. A failed assertion here leaves only this
  // helper, not the test that called it.
  void sign_in() {
    ASSERT_FALSE(update_local_config(app_, [](LocalConfig& c) {
      c.config_schema_version = kCurrentConfigSchemaVersion;
      c.device_id = "dev-1";
    }));
    ASSERT_FALSE(persist_oauth_session(app_, "access-secret-1", std::string("refresh-secret-1"), std::nullopt));
  }
  // std::get throws when the read gave an error, which fails the test.
  LocalConfig config() { return std::get<LocalConfig>(read_local_config(app_)); }

  // Declared before app_, whose constructor argument uses its path.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
};

using SecretServiceUnlocked = KeyringFile;
using SecretServiceAbsent = KeyringFile;

TEST_F(SecretServiceUnlocked, TokensRoundTripThroughTheKeyringAndNotThroughTheFile) {
  ASSERT_EQ(mode(), "unlocked") << "run through tests/with_session_keyring.sh unlocked";
  auto keyring = make_secret_service_keyring();
  ASSERT_TRUE(keyring->available());
  install_token_keyring(keyring);
  sign_in();
  const std::string text = file_text();
  // "secret-1" ends both tokens, so one search covers the access and the refresh token.
  EXPECT_EQ(text.find("secret-1"), std::string::npos) << text;
  EXPECT_NE(text.find("device_id = \"dev-1\""), std::string::npos) << text;
  EXPECT_EQ(config().auth_token, "access-secret-1");
  EXPECT_EQ(config().refresh_token, "refresh-secret-1");

  // A fresh client (a new start of the application) finds them in the keyring.
  install_token_keyring(make_secret_service_keyring());
  EXPECT_EQ(config().auth_token, "access-secret-1");
  EXPECT_EQ(keyring->load("another-device"), std::nullopt);

  // A refresh replaces the access token and keeps one item only.
  ASSERT_FALSE(persist_oauth_session(app_, "access-secret-2", std::nullopt, std::nullopt));
  // The refresh passed no refresh token, so the earlier one has to survive beside the new access
  // token.
  EXPECT_EQ(keyring->load("dev-1"), (KeyringTokens{"access-secret-2", "refresh-secret-1"}));
  ASSERT_TRUE(keyring->store("dev-2", {"a", "r"}));
  // Storing for a second device replaces the first device's item instead of adding one.
  EXPECT_EQ(keyring->load("dev-1"), std::nullopt);
  EXPECT_EQ(keyring->load("dev-2"), (KeyringTokens{"a", "r"}));

  ASSERT_FALSE(clear_auth_token(app_));
  ASSERT_FALSE(clear_refresh_token(app_));
  // The config still names "dev-1" while the item belongs to "dev-2"; clearing has to remove it
  // all the same.
  EXPECT_EQ(keyring->load("dev-1"), std::nullopt);
  EXPECT_EQ(keyring->load("dev-2"), std::nullopt);
  EXPECT_FALSE(config().auth_token);
}

TEST_F(SecretServiceUnlocked, ALockedKeyringIsNeverUnlockedAndTheFileTakesTheTokens) {
  ASSERT_EQ(mode(), "unlocked") << "run through tests/with_session_keyring.sh unlocked";
  // Lock the default collection (locking asks nothing).
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects were locked, so zero means the test would run on an open
  // keyring.
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  // Frees the list cells only; the reference to the collection is released at the end.
  g_list_free(objects);

  auto keyring = make_secret_service_keyring();
  // Started before the first keyring call, so the limit covers the availability check and the
  // whole sign-in.
  const auto started = Clock::now();
  EXPECT_FALSE(keyring->available());
  install_token_keyring(keyring);
  sign_in();
  // Had a prompt been asked for, nobody would answer it and the limit would have run out.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_NE(file_text().find("auth_token = \"access-secret-1\""), std::string::npos);
  // Reading has to follow the same fallback as writing and find the token in the file.
  EXPECT_EQ(config().auth_token, "access-secret-1");

  // Left locked: unlocking would ask for the password. This suite's keyring ends with its run.
  g_object_unref(collection);
  g_object_unref(service);
}

TEST_F(SecretServiceAbsent, WithoutAnyKeyringTheTokensStayInTheFile) {
  // Both set-ups have to give the same result, so one test serves them.
  ASSERT_TRUE(mode() == "bus-only" || mode() == "no-bus") << "run through tests/with_session_keyring.sh";
  auto keyring = make_secret_service_keyring();
  const auto started = Clock::now();
  EXPECT_FALSE(keyring->available());
  // Direct calls on an unavailable keyring answer with nothing or false, and they fall under the
  // time limit as well.
  EXPECT_EQ(keyring->load("dev-1"), std::nullopt);
  EXPECT_FALSE(keyring->store("dev-1", {"a", "r"}));
  install_token_keyring(keyring);
  sign_in();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_NE(file_text().find("auth_token = \"access-secret-1\""), std::string::npos);
  // Both tokens have to fall back together, or the session could not be refreshed later.
  EXPECT_NE(file_text().find("refresh_token = \"refresh-secret-1\""), std::string::npos);
  EXPECT_EQ(config().refresh_token, "refresh-secret-1");
}

}  // namespace
