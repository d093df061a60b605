/*
 * Tests browser sign-in from trigger_auth_flow, which stores a state and verifier and returns the
 * portal address, to the two completion commands, which check the callback and exchange the code
 * for tokens. The pending record on disk links the two halves: a completion needs it, success
 * removes it, and the refusals tested here leave it for another try. Tests therefore start a
 * sign-in first, and read its state and issue a code before completing. Replies, saved files and
 * requests received by the loopback server are compared to show how far each attempt got.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "account/account_fixture.h"
#include "services/account/auth_flow.h"
#include "services/auth_http/url.h"
#include "support/log_capture.h"

namespace {

using namespace tolvarek_test::account;
using namespace std::chrono_literals;
using tolvarek_desktop::services::AuthPending;
using tolvarek_desktop::services::parse_auth_pending;
using tolvarek_desktop::services::pkce_challenge;
using tolvarek_desktop::services::render_auth_pending;

class BrowserSignIn : public AccountFixture {
 protected:
  // Rewrites the pending sign-in as if it had been started `age` ago.
  void age_pending(std::chrono::seconds age) {
    auto pending = tolvarek_desktop::services::read_auth_pending(app_);
    // ASSERT_TRUE returns from this helper only, so the calling test continues after a failure
    // here.
    ASSERT_TRUE(pending);
    AuthPending p = pending.value();
    // The cast brings the clock's own precision to the nanoseconds of created_at. State and
    // verifier are kept, so codes issued earlier still match after the rewrite.
    p.created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) - age;
    std::ofstream(config_dir() / "auth_pending.json") << render_auth_pending(p);
  }
  std::size_t token_posts() const { return service_.count("POST", "/oauth/token"); }
};

TEST_F(BrowserSignIn, AuthorizationAddressCarriesTheChallengeOfTheStoredVerifier) {
  tolvarek_test::LogCapture logs("info");
  auto reply = run("trigger_auth_flow");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const std::string url = reply.value.get<std::string>();
  // The challenge has 43 characters because a 32-byte SHA-256 digest takes 43 base64url characters
  // without padding. The two groups capture the challenge and the state for comparison with the
  // stored record.
  const std::regex shape("^" + service_.base() +
                         R"(/desktop\?redirect_uri=tolvarek%3A%2F%2Fauth%2Fcallback&code_challenge=([A-Za-z0-9_-]{43}))"
                         R"(&code_challenge_method=S256&state=([A-Za-z0-9]{48})&scope=openid\+offline_access$)");
  // The matches point into url, which is why the address is held in a named string for the rest of
  // the test.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, shape)) << url;

  auto pending = tolvarek_desktop::services::read_auth_pending(app_);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending.value().code_verifier.size(), 64u);
  EXPECT_EQ(m[1].str(), pkce_challenge(pending.value().code_verifier));
  EXPECT_EQ(m[2].str(), pending.value().state);
  struct stat st {};
  ASSERT_EQ(::stat((config_dir() / "auth_pending.json").c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write the file, since it holds
  // the verifier.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The log shows where the browser goes, never what proves the sign-in.
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find(pending.value().state), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(m[1].str()), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(pending.value().code_verifier), std::string::npos) << r.message;
  }
}

TEST(PendingSignInFile, GoldenFormAndReading) {
  // The golden text fixes key order, two-space indentation, three fractional digits and the
  // absence of a final newline.
  AuthPending p{"S", "V", *tolvarek_desktop::domain::parse_rfc3339("2026-01-02T03:04:05.120Z")};
  EXPECT_EQ(render_auth_pending(p),
            "{\n  \"state\": \"S\",\n  \"code_verifier\": \"V\",\n  \"created_at\": \"2026-01-02T03:04:05.120Z\"\n}");
  auto back =
      parse_auth_pending(R"({"created_at":"2026-01-02T04:04:05.12+01:00","x":1,"code_verifier":"V","state":"S"})");
  ASSERT_TRUE(back) << back.error();
  // 04:04:05.12 at +01:00 is the same instant as 03:04:05.120 UTC. The input also changes the key
  // order and adds an unknown key, and neither may matter to the reader.
  EXPECT_EQ(back.value().created_at, p.created_at);
  // The rejected inputs are an object without keys, one lacking created_at, one with a numeric
  // state, and text that is not JSON.
  for (const char* bad : {"{}", R"({"state":"S","code_verifier":"V"})",
                          R"({"state":1,"code_verifier":"V","created_at":"2026-01-02T03:04:05Z"})", "nope"})
    EXPECT_FALSE(parse_auth_pending(bad)) << bad;
}

TEST(PkceChallenge, IsBase64UrlOfSha256) {
  // Computed independently (Python's hashlib and base64.urlsafe_b64encode, padding removed).
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWEOEjXk"),
            "TP3DZQl9rJnri9eRuZaFS6Q7czCrth7sEZC00LreApo");
  // With even draws, the chance that one of the 62 characters is missing from 4000 is below 1 in
  // 10 to the 26th, so the last check does not fail by bad luck.
  const std::string drawn = tolvarek_desktop::services::random_alphanumeric(4000);
  EXPECT_EQ(drawn.size(), 4000u);
  EXPECT_TRUE(
      std::all_of(drawn.begin(), drawn.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  // Every character of the alphabet turns up in 4000 draws (62 x 64 on average).
  EXPECT_EQ(std::set<char>(drawn.begin(), drawn.end()).size(), 62u);
}

TEST_F(BrowserSignIn, CallbackSignsInStoresTokensAndProfileAndEndsThePendingSignIn) {
  ASSERT_TRUE(run("trigger_auth_flow").ok);
  // Code and state are both taken from the pending record, so the address has to be built before
  // the completion removes that record.
  const std::string url = callback(issue_code(), pending_state());
  auto reply = run("complete_auth_with_callback_url", {{"url", url}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, nullptr);
  const auto c = config();
  EXPECT_EQ(c.auth_token, "web-access");
  EXPECT_EQ(c.refresh_token, "web-refresh");
  EXPECT_TRUE(c.access_expires_at);
  EXPECT_FALSE(file("auth_pending.json"));
  ASSERT_TRUE(file("practitioner.json"));
  EXPECT_EQ(json::parse(*file("practitioner.json"))["first_name"], "Lina");
  // The exchange sends the form only, no application headers.
  const auto sent = service_.requests("POST", "/oauth/token");
  ASSERT_EQ(sent.size(), 1u);
  // The code is "code-1" because every test gets a new fixture whose counter starts at zero.
  EXPECT_TRUE(sent[0].body.starts_with("grant_type=authorization_code&code=code-1&code_verifier="));
  EXPECT_TRUE(sent[0].body.ends_with("&redirect_uri=tolvarek%3A%2F%2Fauth%2Fcallback"));
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_FALSE(sent[0].has_header("x-request-id"));
  // The profile request went out with the new token.
  EXPECT_EQ(service_.requests("GET", "/me").back().header("authorization"), "Bearer web-access");

  // Replaying the same address fails as an expired flow and not as a wrong state, because the
  // record that held the state is gone.
  expect_text_failure(run("complete_auth_with_callback_url", {{"url", url}}), "expired auth flow");
}

TEST_F(BrowserSignIn, RefusedCompletionsSendNothingAndKeepThePendingSignInUsable) {
  ASSERT_TRUE(run("trigger_auth_flow").ok);
  const std::string code = issue_code();
  const std::string state = pending_state();
  struct Case {
    const char* name;
    json args;
    const char* command;
    std::string expected;
  };
  // Each case spoils one thing. The wrong state is the right one plus "x", so comparing only a
  // prefix would let it through. The callbacks to another host or path carry the correct code and
  // state, so the address alone must cause the refusal. The cancelled callback has neither code
  // nor state, and the missing code is what gets reported.
  const std::vector<Case> cases = {
      {"no state", {{"code", code}, {"incomingState", nullptr}}, "complete_auth_with_code", "invalid auth state"},
      {"empty state", {{"code", code}, {"incomingState", ""}}, "complete_auth_with_code", "invalid auth state"},
      {"other state",
       {{"code", code}, {"incomingState", state + "x"}},
       "complete_auth_with_code",
       "invalid auth state"},
      {"callback without state",
       {{"url", callback(code, std::nullopt)}},
       "complete_auth_with_callback_url",
       "invalid auth state"},
      {"callback elsewhere",
       {{"url", "tolvarek://evil/callback?code=" + code + "&state=" + state}},
       "complete_auth_with_callback_url",
       "invalid auth state"},
      {"callback on another path",
       {{"url", "tolvarek://auth/other?code=" + code + "&state=" + state}},
       "complete_auth_with_callback_url",
       "invalid auth state"},
      {"cancelled at the identity server",
       {{"url", "tolvarek://auth/callback?error=access_denied"}},
       "complete_auth_with_callback_url",
       "missing auth code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_text_failure(run(c.command, c.args), c.expected);
  }
  // The word "callback" is not an absolute address. Only the start of the message is compared,
  // because the rest is the detail of the parsing error.
  auto not_url = run("complete_auth_with_callback_url", {{"url", "callback"}});
  EXPECT_FALSE(not_url.ok);
  EXPECT_TRUE(not_url.value.get<std::string>().starts_with("http error: ")) << not_url.value.dump();
  // No refusal may reach the token endpoint, otherwise the single-use code could already be spent
  // before the valid attempt below.
  EXPECT_EQ(token_posts(), 0u);
  EXPECT_FALSE(config().auth_token);
  // Still the same pending sign-in: the right callback completes it.
  EXPECT_TRUE(run("complete_auth_with_code", {{"code", code}, {"incomingState", state}}).ok);
}

TEST_F(BrowserSignIn, LifetimeIsSixHundredSeconds) {
  ASSERT_TRUE(run("trigger_auth_flow").ok);
  const std::string code = issue_code();
  // One second past the limit is refused. The record must survive that refusal, because the next
  // age_pending() call reads it again.
  age_pending(601s);
  expect_text_failure(run("complete_auth_with_code", {{"code", code}, {"incomingState", pending_state()}}),
                      "expired auth flow");
  EXPECT_TRUE(file("auth_pending.json"));
  // Two seconds short of the limit leaves room for the time the test itself needs between
  // rewriting the record and completing.
  age_pending(598s);
  EXPECT_TRUE(run("complete_auth_with_code", {{"code", code}, {"incomingState", pending_state()}}).ok);
}

TEST_F(BrowserSignIn, NoPendingSignInIsAnExpiredFlow) {
  expect_text_failure(run("complete_auth_with_code", {{"code", "c"}, {"incomingState", "s"}}), "expired auth flow");
  EXPECT_EQ(token_posts(), 0u);
  // No sign-in was started in this test, so the directory may not exist yet. An unreadable record
  // is reported as an io error, unlike a missing one, which counts as an expired flow.
  std::filesystem::create_directories(config_dir());
  std::ofstream(config_dir() / "auth_pending.json") << "{";
  auto broken = run("complete_auth_with_code", {{"code", "c"}, {"incomingState", "s"}});
  EXPECT_TRUE(broken.value.get<std::string>().starts_with("io error: ")) << broken.value.dump();
}

TEST_F(BrowserSignIn, CallbackQueryIsFormDecodedAndTheLastCodeWins) {
  ASSERT_TRUE(run("trigger_auth_flow").ok);
  const std::string state = pending_state();
  // Answers 200 only for the decoded code "a b!". The query holds "first" and later "a+b%21",
  // where the plus becomes a space and %21 an exclamation mark, so taking the first code or
  // skipping the decoding ends in 400.
  service_.on("POST", "/oauth/token", [](const tolvarek_test::LoopbackService::Request& r) {
    return tolvarek_test::LoopbackService::Reply{r.params.at("code") == "a b!" ? 200 : 400, R"({"access_token":"t"})"};
  });
  ASSERT_TRUE(run("complete_auth_with_callback_url",
                  {{"url", "tolvarek://auth/callback?code=first&state=" + state + "&code=a+b%21"}})
                  .ok);
  // The answer had no refresh token or expiry, so an access token alone is enough to complete.
  EXPECT_EQ(config().auth_token, "t");
}

TEST_F(BrowserSignIn, TokenEndpointAnswers) {
  struct Case {
    const char* name;
    int first;
    int second;
    std::string body;
    std::string expected;  // {1}: the first address, {2}: the second; empty: success
    std::size_t posts;
  };
  // Only 404 leads on to the second address: 500 ends after one request, and so does a 200 whose
  // body has no access token. When both answer 404 the error names the second address. Both
  // endpoints return the same body, so the number of posts tells which path was taken.
  const std::vector<Case> cases = {
      {"404 then 200", 404, 200, R"({"access_token":"t2"})", "", 2},
      {"500 stops", 500, 200, R"({"access_token":"t2"})", "http error: status 500 on {1}", 1},
      {"both 404", 404, 404, "{}", "http error: status 404 on {2}", 2},
      {"200 without a token", 200, 200, R"({"refresh_token":"r"})",
       "http error: error decoding response body: missing field `access_token`", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts a new sign-in, since a successful one removes the pending record. The
    // state is read afterwards because it belongs to this new record.
    ASSERT_TRUE(run("trigger_auth_flow").ok);
    // Without clearing, the posts of earlier cases would be added to the count checked at the end
    // of the loop.
    service_.clear_requests();
    // These fixed replies take the place of the fixture's code check, which is why the code "c"
    // works although it was never issued.
    service_.reply("POST", "/oauth/token", c.first, c.body);
    service_.reply("POST", "/api/oauth/token", c.second, c.body);
    auto reply = run("complete_auth_with_code", {{"code", "c"}, {"incomingState", pending_state()}});
    std::string expected = c.expected;
    // The server's address is known only at run time, so the table holds placeholders that are
    // filled in here.
    if (auto at = expected.find("{1}"); at != std::string::npos) expected.replace(at, 3, service_.url("/oauth/token"));
    if (auto at = expected.find("{2}"); at != std::string::npos)
      expected.replace(at, 3, service_.url("/api/oauth/token"));
    if (expected.empty()) {
      EXPECT_TRUE(reply.ok) << reply.value.dump();
      EXPECT_EQ(config().auth_token, "t2");
    } else {
      expect_text_failure(reply, expected);
      // A failed exchange keeps the record, so the user could try again.
      EXPECT_TRUE(file("auth_pending.json"));
    }
    EXPECT_EQ(service_.count("POST", "/oauth/token") + service_.count("POST", "/api/oauth/token"), c.posts);
  }
}

TEST_F(BrowserSignIn, RedirectAddressIsReadAtEachUse) {
  // Set after the fixture has built the application state, so the new address can only take effect
  // if it is read when a command runs. Leaving the scope unsets the variable again.
  ScopedEnv redirect("DESKTOP_REDIRECT_URI", "tolvarek-dev://signin/done");
  auto reply = run("trigger_auth_flow");
  ASSERT_TRUE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("redirect_uri=tolvarek-dev%3A%2F%2Fsignin%2Fdone"), std::string::npos);
  const std::string code = issue_code();
  // The callback uses the default address with a valid code and state, and is refused because the
  // configured address is now a different one. The same code then succeeds at the configured
  // address.
  expect_text_failure(run("complete_auth_with_callback_url", {{"url", callback(code, pending_state())}}),
                      "invalid auth state");
  EXPECT_TRUE(run("complete_auth_with_callback_url",
                  {{"url", "tolvarek-dev://signin/done?code=" + code + "&state=" + pending_state()}})
                  .ok);
}

class BrowserSignInPortal : public AccountFixture {
 protected:
  std::string portal_base() const override { return portal_; }
  std::string portal_;
};

TEST_F(BrowserSignInPortal, PortalAddressMustBeHttpsAndUsable) {
  struct Case {
    std::string base;
    std::string expected_prefix;
  };
  for (const Case& c :
       {Case{"http://portal.example", "http error: portal url must use https"}, Case{"", "http error: "}}) {
    SCOPED_TRACE(c.base);
    // Each case needs its own application state and dispatcher, because the portal address is
    // handed over when the state is built. Directory and app handle stay those of the fixture.
    auto state = tolvarek_test::make_test_app_state(dir_.str(), &app_, c.base, service_.base());
    tolvarek_desktop::commands::Dispatcher d(
        registry(), [state] { return state; }, app_);
    auto reply = d.run("trigger_auth_flow", json::object());
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.expected_prefix)) << reply.value.dump();
    // The pending record is on disk even though the command failed, so its presence does not prove
    // that an address was handed out.
    EXPECT_TRUE(file("auth_pending.json"));
  }
  // Two trailing slashes are added to a usable address; they must be dropped so that the result
  // continues with a single "/desktop?".
  auto state = tolvarek_test::make_test_app_state(dir_.str(), &app_, service_.base() + "//", service_.base());
  tolvarek_desktop::commands::Dispatcher d(
      registry(), [state] { return state; }, app_);
  auto reply = d.run("trigger_auth_flow", json::object());
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().starts_with(service_.base() + "/desktop?")) << reply.value.dump();
}

}  // namespace
