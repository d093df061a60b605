/*
 * Checks where the access and refresh tokens are stored once a keyring is installed: in the
 * keyring while it answers, and in the private config file when it does not. An in-memory keyring
 * with two failure switches takes the place of the real one, and the fixture installs it around
 * each test. The tests sign in, flip a switch, make further changes through the config functions
 * or ConfigTokenStore, and then compare three views: the raw file text, the keyring's items, and
 * the merged record that readers get. The hardest rule is that a sign-out must hold even when the
 * keyring could not be emptied at the time.
 */
#include "services/account/token_keyring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "services/account/config_token_store.h"
#include "services/account/device_identity.h"
#include "services/account/local_config.h"
#include "support/fake_app_handle.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop::services;
namespace fs = std::filesystem;

// A keyring in memory, as the Secret Service would keep the tokens.
class MemoryKeyring final : public TokenKeyring {
 public:
  // When false the keyring behaves as locked: each call reports failure or no result, but the
  // items stay, so they are visible again once it is set back to true.
  bool answers = true;
  // Makes only store() fail. The keyring still reports itself available and load() still returns
  // the older tokens, which is how the two places come to disagree.
  bool store_fails = false;
  std::map<std::string, KeyringTokens> items;

  bool available() override { return answers; }
  // An unanswering keyring and an unknown device both give nullopt, so a caller has to ask
  // available() to tell them apart.
  std::optional<KeyringTokens> load(const std::string& device_id) override {
    if (!answers) return std::nullopt;
    auto it = items.find(device_id);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  // Replaces everything, so at most one device has an entry afterwards, and a token missing from
  // the given pair is lost. A refused store leaves the earlier items untouched.
  bool store(const std::string& device_id, const KeyringTokens& tokens) override {
    if (!answers || store_fails) return false;
    items.clear();
    items[device_id] = tokens;
    return true;
  }
  // Removes the entries of all devices, not just the current one, and succeeds even when there are
  // none.
  bool clear() override {
    if (!answers) return false;
    items.clear();
    return true;
  }
};

class TokensAtRest : public ::testing::Test {
 protected:
  // The member initialisers, keyring_ included, run before this body, so the pointer is already
  // set when it is installed.
  TokensAtRest() : app_("", (dir_.path() / "config").string()) { install_token_keyring(keyring_); }
  // The installed keyring is held outside the fixture, so it has to be removed here or it would
  // stay in place for whatever test runs next in the process.
  ~TokensAtRest() override { install_token_keyring(nullptr); }

  std::string file_text() const {
    std::ifstream in(dir_.path() / "config" / "config.toml", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // std::get throws if the read returned an error, which fails the test at that point.
  LocalConfig config() { return std::get<LocalConfig>(read_local_config(app_)); }
  // The device id is stored before the tokens because keyring entries are filed under it. The
  // calls return an optional error, so ASSERT_FALSE means success. A failed ASSERT here leaves
  // only this helper, not the calling test.
  void sign_in(const std::string& access, const std::string& refresh) {
    ASSERT_FALSE(update_local_config(app_, [](LocalConfig& c) {
      c.config_schema_version = kCurrentConfigSchemaVersion;
      c.device_id = "dev-1";
    }));
    ASSERT_FALSE(persist_oauth_session(app_, access, refresh, std::nullopt));
  }

  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
};

TEST_F(TokensAtRest, WithAKeyringTheFileKeepsOnlyVersionDeviceAndExpiry) {
  sign_in("access-1", "refresh-1");
  // No refresh token is given, so "refresh-1" has to be fetched from the keyring and stored again
  // with "access-2", as store() replaces the whole pair.
  ASSERT_FALSE(persist_oauth_session(app_, "access-2", std::nullopt,
                                     tolvarek_desktop::domain::UtcInstant{std::chrono::seconds(1'800'000'000)}));
  const std::string text = file_text();
  // The hyphen matters: "access-" matches the token values but not the key access_expires_at,
  // which is expected in the file.
  EXPECT_EQ(text.find("access-"), std::string::npos) << text;
  EXPECT_EQ(text.find("refresh-"), std::string::npos) << text;
  EXPECT_NE(text.find("device_id = \"dev-1\""), std::string::npos) << text;
  EXPECT_NE(text.find("access_expires_at"), std::string::npos) << text;
  EXPECT_NE(text.find("config_schema_version = 2"), std::string::npos) << text;
  EXPECT_EQ(keyring_->items.at("dev-1"), (KeyringTokens{"access-2", "refresh-1"}));

  // Readers see the whole record, the token store of the HTTP layer included.
  EXPECT_EQ(config().auth_token, "access-2");
  EXPECT_EQ(config().refresh_token, "refresh-1");
  ConfigTokenStore store(app_);
  auto snapshot = store.load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot.value().access_token, "access-2");
  EXPECT_EQ(snapshot.value().device_id, "dev-1");

  // Removing one token keeps the other; removing both empties the keyring.
  ASSERT_FALSE(clear_auth_token(app_));
  EXPECT_EQ(keyring_->items.at("dev-1"), (KeyringTokens{std::nullopt, "refresh-1"}));
  ASSERT_FALSE(store.clear());
  EXPECT_TRUE(keyring_->items.empty());
  EXPECT_FALSE(config().refresh_token);
}

TEST_F(TokensAtRest, ANewDeviceIdentityLeavesNoTokenBehind) {
  sign_in("access-1", "refresh-1");
  // The identifier and both tokens change in a single update, so no write pairs the new device
  // with the old tokens.
  ASSERT_FALSE(update_local_config(app_, [](LocalConfig& c) {
    c.device_id = "dev-2";
    c.auth_token.reset();
    c.refresh_token.reset();
  }));
  EXPECT_TRUE(keyring_->items.empty());
  // The old installation's tokens cannot come back under the new identifier.
  keyring_->items["dev-1"] = {"stale", "stale"};
  // The record now names dev-2 while the planted entry is filed under dev-1, so the lookup by
  // device id does not find it.
  EXPECT_FALSE(config().auth_token);
}

TEST_F(TokensAtRest, WithoutAnAnsweringKeyringTheTokensStayInThePrivateFile) {
  keyring_->answers = false;
  sign_in("access-1", "refresh-1");
  EXPECT_NE(file_text().find("auth_token = \"access-1\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "config" / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(config().auth_token, "access-1");

  // The keyring answers again: the next write moves the tokens there.
  keyring_->answers = true;
  // "refresh-1" exists only in the file at this point, so the update has to read it there and
  // carry it into the keyring with the new access token.
  ASSERT_FALSE(persist_oauth_session(app_, "access-2", std::nullopt, std::nullopt));
  EXPECT_EQ(file_text().find("access-"), std::string::npos);
  EXPECT_EQ(keyring_->items.at("dev-1"), (KeyringTokens{"access-2", "refresh-1"}));
}

TEST_F(TokensAtRest, AFailedKeyringWriteKeepsTheNewTokensInTheFile) {
  sign_in("access-1", "refresh-1");
  keyring_->store_fails = true;
  // The refused store is not reported as an error, because the tokens are kept in the file
  // instead.
  ASSERT_FALSE(persist_oauth_session(app_, "access-2", std::string("refresh-2"), std::nullopt));
  EXPECT_NE(file_text().find("access-2"), std::string::npos);
  // The file's tokens are the newer ones: they win over what the keyring still holds.
  EXPECT_EQ(config().auth_token, "access-2");
  EXPECT_EQ(config().refresh_token, "refresh-2");
}

// The keyring is locked when the practitioner signs out, and unlocked later with the old tokens
// still in it: they never come back.
TEST_F(TokensAtRest, ASignOutWhileTheKeyringIsLockedIsFinal) {
  // The first round signs in with the keyring answering, so the new pair replaces the old entry
  // and the file holds no token. In the second the keyring is silent, so the tokens go to the file
  // and the old entry stays in the keyring.
  for (const bool tokens_in_file : {false, true}) {
    SCOPED_TRACE(tokens_in_file ? "tokens kept in the file" : "tokens kept in the keyring");
    keyring_->items = {{"dev-1", {"old-access", "old-refresh"}}};
    keyring_->answers = !tokens_in_file;
    sign_in("access-1", "refresh-1");
    // Locks the keyring in both rounds just before the sign-out, so clear() can change only the
    // file.
    keyring_->answers = false;
    ConfigTokenStore store(app_);
    ASSERT_FALSE(store.clear());
    EXPECT_EQ(file_text().find("access-"), std::string::npos) << file_text();
    keyring_->answers = true;
    // Confirms that the entry outlived the sign-out. Without it the expectations below would pass
    // simply because there was nothing to find.
    ASSERT_EQ(keyring_->items.count("dev-1"), 1u);
    EXPECT_FALSE(config().auth_token);
    EXPECT_FALSE(config().refresh_token);
    auto snapshot = store.load();
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot.value().access_token);
    EXPECT_FALSE(snapshot.value().refresh_token);
    // Unrelated changes keep the sign-out; the next sign-in is read back and lifts the mark.
    ASSERT_FALSE(update_local_config(app_, [](LocalConfig& c) { c.config_schema_version = 2; }));
    EXPECT_FALSE(config().auth_token);
    ASSERT_FALSE(persist_oauth_session(app_, "access-2", std::string("refresh-2"), std::nullopt));
    EXPECT_EQ(config().auth_token, "access-2");
    EXPECT_EQ(config().refresh_token, "refresh-2");
    EXPECT_EQ(file_text().find("keyring_tokens_revoked"), std::string::npos) << file_text();
    // This time the keyring answers and can be emptied directly, so no revocation mark is needed
    // in the file.
    ASSERT_FALSE(store.clear());
    EXPECT_TRUE(keyring_->items.empty());
    EXPECT_EQ(file_text().find("keyring_tokens_revoked"), std::string::npos) << file_text();
  }
}

}  // namespace
