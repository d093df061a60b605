/*
 * Runs account commands through a real Dispatcher while HTTP goes to a LoopbackService and files
 * go to a temporary directory. A test starts a sign-in with run(), which leaves a pending record
 * on disk; issue_code() reads that record and remembers its challenge, and token_exchange() later
 * accepts the code only with the matching verifier. The files under config/ are the state that the
 * commands and the helpers share, so a sign-in must be pending before a code is issued. ScopedEnv
 * keeps the process environment under control for the life of each fixture.
 */
#pragma once

// The account commands over a real application state, with the online service played by a
// loopback server: `/oauth/token` checks the PKCE verifier of the code it issued, the identity
// server's token endpoint checks one password, `/me` answers one profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "services/account/auth_flow.h"
#include "services/account/local_config.h"
#include "support/fake_app_handle.h"
#include "support/loopback_service.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace tolvarek_test::account {

using nlohmann::json;

// Sets or, with nullopt, unsets one variable and puts the earlier situation back on destruction.
// Instances for the same name may nest as long as they are destroyed in reverse order, which
// scopes guarantee.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into a string before apply() runs, because setenv and unsetenv may
    // invalidate the pointer from getenv. An unset variable stays nullopt and is therefore unset
    // again later, not set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& v) {
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// A handle that also keeps the windows the commands open.
class WindowAppHandle : public RecordingAppHandle {
 public:
  using RecordingAppHandle::RecordingAppHandle;
  bool find_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
  }
  void focus_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    focused_.push_back(label);
  }
  std::optional<std::string> create_web_window(const WebWindow& window) override {
    std::lock_guard lock(mutex_);
    // A second window with the same label replaces the recorded one, so windows() holds the latest
    // request per label.
    windows_[window.label] = window;
    return std::nullopt;
  }
  // Returns a copy made under the lock, so a test can inspect it while commands go on opening
  // windows.
  std::map<std::string, WebWindow> windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  std::vector<std::string> focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WebWindow> windows_;
  std::vector<std::string> focused_;
};

inline const json kProfile = {
    {"practitioner_id", "pr-1"}, {"first_name", "Lina"}, {"last_name", "Marchal"}, {"email", "lina@cabinet.fr"}};

class AccountFixture : public ::testing::Test {
 protected:
  // The realm, client and redirect variables are unset so that values from the developer's shell
  // cannot change the addresses the tests expect. The identity address is pointed at the loopback
  // server.
  AccountFixture()
      : app_((dir_.path() / "data").string(), (dir_.path() / "config").string()),
        identity_env_("KEYCLOAK_BASE_URL", service_.base()),
        realm_env_("KEYCLOAK_REALM", std::nullopt),
        client_env_("DESKTOP_CLIENT_ID", std::nullopt),
        redirect_env_("DESKTOP_REDIRECT_URI", std::nullopt) {
    // portal_base() is called while the base class is being constructed, so this call resolves to
    // the version in this class and yields the loopback address.
    state_ = make_test_app_state(dir_.str(), &app_, portal_base(), service_.base());
    dispatcher_ = std::make_unique<tolvarek_desktop::commands::Dispatcher>(
        registry(), [this] { return state_; }, app_);
    service_.reply("GET", "/me", 200, kProfile.dump());
    service_.on("POST", "/oauth/token", [this](const LoopbackService::Request& r) { return token_exchange(r); });
    service_.on("POST", "/realms/tolvarek/protocol/openid-connect/token", [](const LoopbackService::Request& r) {
      // The count() check keeps at() from throwing when the form has no password; such a request
      // gets the same 401 as a wrong one.
      if (r.params.count("password") && r.params.at("password") == "correct horse")
        return LoopbackService::Reply{200, R"({"access_token":"pw-access","refresh_token":"pw-refresh",)"
                                           R"("expires_in":300})"};
      return LoopbackService::Reply{401, R"({"error":"invalid_grant"})"};
    });
  }

  virtual std::string portal_base() const { return service_.base(); }

  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_account_commands(r);
    return r;
  }

  tolvarek_desktop::commands::CommandReply run(const char* name, const json& args = json::object()) {
    return dispatcher_->run(name, args);
  }

  // The code the portal's sign-in page would hand out for the pending sign-in.
  std::string issue_code() {
    // Needs a readable pending sign-in, so the command that starts one has to run first. The
    // record is only read here and stays as it was.
    auto pending = tolvarek_desktop::services::read_auth_pending(app_);
    EXPECT_TRUE(pending);
    std::lock_guard lock(mutex_);
    const std::string code = "code-" + std::to_string(++issued_);
    // Stores the challenge, not the verifier, so the later exchange has to present the verifier
    // itself. The first code of a fixture is "code-1", the next "code-2".
    challenges_[code] = tolvarek_desktop::services::pkce_challenge(pending.value().code_verifier);
    return code;
  }
  std::string callback(const std::string& code, const std::optional<std::string>& state) {
    // Code and state are inserted without percent-encoding, so pass only characters that are plain
    // in a query. Without a state the parameter is left out entirely, which differs from sending
    // it empty.
    std::string url = "tolvarek://auth/callback?code=" + code;
    if (state) url += "&state=" + *state;
    return url;
  }
  std::string pending_state() {
    auto pending = tolvarek_desktop::services::read_auth_pending(app_);
    // An absent or unreadable record gives an empty string, not a test failure.
    return pending ? pending.value().state : std::string();
  }

  tolvarek_desktop::services::LocalConfig config() {
    auto read = tolvarek_desktop::services::read_local_config(app_);
    // Any other alternative of the read result is recorded as a non-fatal failure and a default
    // LocalConfig is returned, so the test goes on.
    if (auto* c = std::get_if<tolvarek_desktop::services::LocalConfig>(&read)) return *c;
    ADD_FAILURE() << "config.toml unreadable";
    return {};
  }
  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  std::optional<std::string> file(const char* name) const {
    std::ifstream in(config_dir() / name, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an existing empty file gives an empty
    // string; tests use this to tell whether a file is there.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void expect_text_failure(const tolvarek_desktop::commands::CommandReply& reply, const std::string& text) {
    EXPECT_FALSE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, text);
  }

  // Declaration order matters here: app_ takes its paths from dir_, and identity_env_ takes its
  // value from service_, so both sources must be constructed first.
  TempDir dir_;
  LoopbackService service_;
  WindowAppHandle app_;
  ScopedEnv identity_env_;
  ScopedEnv realm_env_;
  ScopedEnv client_env_;
  ScopedEnv redirect_env_;
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  std::unique_ptr<tolvarek_desktop::commands::Dispatcher> dispatcher_;

 private:
  // The code is single-use and bound to the verifier's S256 challenge, as a real server checks.
  LoopbackService::Reply token_exchange(const LoopbackService::Request& r) {
    std::lock_guard lock(mutex_);
    // A missing code becomes an empty string, which is never a key because issued codes start with
    // "code-".
    const auto code = r.params.count("code") ? r.params.at("code") : "";
    auto it = challenges_.find(code);
    const auto verifier = r.params.count("code_verifier") ? r.params.at("code_verifier") : "";
    if (it == challenges_.end() || tolvarek_desktop::services::pkce_challenge(verifier) != it->second)
      return {400, R"({"error":"invalid_grant"})"};
    // The code is consumed only on success. A wrong verifier leaves it valid, whereas repeating a
    // successful exchange finds no entry and gets 400.
    challenges_.erase(it);
    return {200, R"({"access_token":"web-access","refresh_token":"web-refresh","expires_in":3600})"};
  }

  // Guards issued_ and challenges_, which both issue_code() and the token handler change.
  std::mutex mutex_;
  int issued_ = 0;
  std::map<std::string, std::string> challenges_;
};

}  // namespace tolvarek_test::account
