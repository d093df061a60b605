/*
 * Runs the token provider against a loopback HTTP service. A SignedInClient starts with stored
 * tokens, the test scripts the replies of the refresh addresses, then calls valid_access_token or
 * force_refresh. The outcome is read back from the returned token or AuthError, the stored config,
 * the requests the service received and the events the interface was sent. The last tests call the
 * address builder and the reply parser directly, without a service.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "services/account/config_token_store.h"
#include "services/account/http_refresh_transport.h"
#include "services/auth_http/oauth_token_response.h"
#include "services/auth_http/token_provider.h"
#include "support/log_capture.h"
#include "support/signed_in_client.h"

namespace {

using namespace std::chrono_literals;
using tolvarek_desktop::services::AuthError;
using tolvarek_desktop::services::oauth_desktop_refresh_urls;
using tolvarek_desktop::services::parse_oauth_token_response;
using tolvarek_test::LoopbackService;
using tolvarek_test::SignedInClient;
using Tokens = SignedInClient::Tokens;

// The two refresh paths in the order they are tried: the second is asked only after the first
// answers 404.
constexpr const char* kRefresh = "/oauth/desktop/refresh";
constexpr const char* kApiRefresh = "/api/oauth/desktop/refresh";

// Counts the events emitted since the client was made and fails on one that is not the sign-in
// announcement. An expected 0 therefore also means that no other event was sent. The count is not
// reset between calls, so later checks in one test expect running totals.
std::size_t reauth_events(const SignedInClient& s) {
  std::size_t n = 0;
  for (const auto& e : s.app.emitted()) {
    EXPECT_EQ(e.event, "license://reauth-required");
    EXPECT_EQ(e.payload, (nlohmann::json{{"reason", "refresh_rejected"}}));
    ++n;
  }
  return n;
}

// The rows at 61 s and 59 s bracket the limit. A token at exactly the limit would depend on how
// much time passes before the call, and the 61 s row holds only while the call is reached before
// its spare time is used up.
TEST(TokenProvider, RenewsOnlyATokenThatExpiresWithinTheSkew) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> expires_in;
    bool renewed;
  };
  for (const Case& c : {Case{"no expiry", std::nullopt, false}, Case{"61 s", 61s, false}, Case{"59 s", 59s, true},
                        Case{"already past", -10s, true}}) {
    SCOPED_TRACE(c.name);
    Tokens t;
    t.expires_in = c.expires_in;
    SignedInClient s(t);
    s.accept_refresh();
    auto token = s.client->tokens().valid_access_token();
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token.value(), c.renewed ? "access-2" : "access-1");
    // The count shows that a token with enough life left, or with no expiry at all, is returned
    // without asking the service.
    EXPECT_EQ(s.service.count("POST", kRefresh), c.renewed ? 1u : 0u);
    if (c.renewed) {
      const auto config = s.config();
      EXPECT_EQ(config.auth_token, "access-2");
      EXPECT_EQ(config.refresh_token, "refresh-2");
      ASSERT_TRUE(config.access_expires_at);
      // The expiry was computed when the reply arrived and now() is read later, so the difference
      // falls slightly under 3600; the tolerance absorbs that.
      EXPECT_NEAR(std::chrono::duration_cast<std::chrono::seconds>(*config.access_expires_at - s.now()).count(), 3600,
                  5);
    }
  }
}

TEST(TokenProvider, RefreshRequestCarriesOnlyTheGrantAndAppHeaders) {
  Tokens t;
  t.expires_in = 5s;
  // The device id is stored on purpose: only then does its absence from the request below show
  // that it was left out.
  t.device_id = "dev-1";
  SignedInClient s(t);
  s.accept_refresh();
  ASSERT_TRUE(s.client->tokens().valid_access_token());
  const auto sent = s.service.requests("POST", kRefresh);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as raw text, so an extra field or another field order fails too.
  EXPECT_EQ(sent[0].body, R"({"grant_type":"refresh_token","refresh_token":"refresh-1"})");
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_FALSE(sent[0].has_header("x-device-id"));
  EXPECT_EQ(sent[0].header("x-app-version"), s.client->app_version());
  EXPECT_EQ(sent[0].header("x-request-id").size(), 36u);
}

// With 30 s left the token has not expired, but it is inside the skew, so a refresh is due. When
// that fails the caller gets the error, and the stored token stays for a later attempt.
TEST(TokenProvider, StaleTokenAndUnreachableEndpointIsANetworkErrorNotTheOldToken) {
  Tokens t;
  t.expires_in = 30s;
  SignedInClient s(t);
  // A port nobody listens on.
  auto transport = std::make_shared<tolvarek_desktop::services::HttpRefreshTransport>(
      oauth_desktop_refresh_urls("https://127.0.0.1:9"), "https://127.0.0.1:9", "1.0.0");
  // This provider is separate from s.client but works on the same s.app, so the config and events
  // checked below are the ones it would change.
  tolvarek_desktop::services::TokenProvider provider(
      std::make_shared<tolvarek_desktop::services::ConfigTokenStore>(s.app), transport,
      std::make_shared<tolvarek_desktop::services::UiReauthNotifier>(s.app));
  auto token = provider.valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AuthError::Kind::Network);
  EXPECT_EQ(s.config().auth_token, "access-1");
  EXPECT_EQ(reauth_events(s), 0u);
}

// Ten callers find the same stale token and one exchange serves them all. A thread that starts
// late finds the new token with 3600 s to live, so the count stays at 1 in that case too.
TEST(TokenProvider, ConcurrentCallersOnAStaleTokenShareOneRefresh) {
  Tokens t;
  t.expires_in = 1s;
  SignedInClient s(t);
  s.service.on("POST", kRefresh, [](const LoopbackService::Request&) {
    return LoopbackService::Reply{
        200, R"({"access_token":"access-2","expires_in":3600})", "application/json", {}, 50ms};
  });
  // Sized before the threads start, because each one keeps a reference to its own slot and growing
  // the vector would invalidate it.
  std::vector<std::string> got(10);
  std::vector<std::thread> callers;
  for (auto& slot : got)
    callers.emplace_back([&s, &slot] {
      auto token = s.client->tokens().valid_access_token();
      slot = token ? token.value() : token.error().message();
    });
  // Joining orders the writes to the slots before the reads below, which is why no lock is needed.
  for (auto& c : callers) c.join();
  for (const auto& g : got) EXPECT_EQ(g, "access-2");
  EXPECT_EQ(s.service.count("POST", kRefresh), 1u);
}

// A failed refresh is not shared the way a successful one is: three callers make three requests,
// and each gets its own error. The 503 is no rejection, so the stored token remains.
TEST(TokenProvider, WaitingCallersTryTheirOwnRefreshAfterANetworkFailure) {
  Tokens t;
  t.expires_in = 1s;
  SignedInClient s(t);
  s.service.reply("POST", kRefresh, 503, "");
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&s] {
      auto token = s.client->tokens().valid_access_token();
      // A failed ASSERT leaves only this lambda; the thread ends and can still be joined.
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().message(), "erreur réseau: status 503 on " + s.service.url(kRefresh));
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(s.service.count("POST", kRefresh), 3u);
  EXPECT_EQ(s.config().auth_token, "access-1");
}

// The argument is the token the caller found refused. The store holds access-1 and not access-0,
// so that refusal says nothing about the stored token, and it is returned as it is.
TEST(TokenProvider, ForceRefreshWithAnOutdatedTokenReturnsTheStoredOneWithoutExchange) {
  Tokens t;
  t.expires_in = -100s;  // even a stale stored token is handed out: someone else just renewed it
  SignedInClient s(t);
  s.accept_refresh();
  auto token = s.client->tokens().force_refresh("access-0");
  ASSERT_TRUE(token);
  EXPECT_EQ(token.value(), "access-1");
  // A refresh would have succeeded here, so the empty request list shows that none was tried, at
  // either address.
  EXPECT_EQ(s.service.requests().size(), 0u);
}

TEST(TokenProvider, Only404MovesOnAndBothAddressesShareTheRequestId) {
  SignedInClient s;
  s.service.reply("POST", kRefresh, 404);
  s.service.reply("POST", kApiRefresh, 200, R"({"access_token":"access-2"})");
  // The argument equals the stored token, so unlike in the test above an exchange has to be made.
  auto token = s.client->tokens().force_refresh("access-1");
  ASSERT_TRUE(token) << token.error().message();
  const auto first = s.service.requests("POST", kRefresh);
  const auto second = s.service.requests("POST", kApiRefresh);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].header("x-request-id"), second[0].header("x-request-id"));
  // No refresh token in the reply keeps the stored one; no expiry removes the stored one.
  const auto config = s.config();
  EXPECT_EQ(config.auth_token, "access-2");
  EXPECT_EQ(config.refresh_token, "refresh-1");
  EXPECT_FALSE(config.access_expires_at.has_value());
}

// Where the second address must not be asked it is still scripted with 200. Asking it after the
// 403, for instance, would end in a missing field error instead of "status 403 on {1}", so the
// message shows which address had the last word.
TEST(TokenProvider, RefreshFailuresThatKeepTheTokens) {
  struct Case {
    const char* name;
    int first_status;
    int second_status;
    std::string body;
    std::string expected;  // the message, with {1} for the first address and {2} for the second
  };
  const std::vector<Case> cases = {
      {"both 404", 404, 404, "{}", "erreur réseau: status 404 on {2}"},
      {"403 is no rejection", 403, 200, "{}", "erreur réseau: status 403 on {1}"},
      {"rate limited", 429, 200, "{}", "erreur réseau: 429"},
      {"unreadable reply", 200, 200, R"({"refresh_token":"r"})",
       "erreur réseau: error decoding response body: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInClient s;
    s.service.reply("POST", kRefresh, c.first_status, c.body);
    s.service.reply("POST", kApiRefresh, c.second_status, c.body);
    auto token = s.client->tokens().force_refresh("access-1");
    ASSERT_FALSE(token);
    std::string expected = c.expected;
    // The loopback address belongs to the service made in this round, so the table can only hold a
    // placeholder for it.
    if (auto at = expected.find("{1}"); at != std::string::npos) expected.replace(at, 3, s.service.url(kRefresh));
    if (auto at = expected.find("{2}"); at != std::string::npos) expected.replace(at, 3, s.service.url(kApiRefresh));
    EXPECT_EQ(token.error().message(), expected);
    EXPECT_EQ(s.config().auth_token, "access-1");
    EXPECT_EQ(s.config().refresh_token, "refresh-1");
    EXPECT_EQ(reauth_events(s), 0u);
  }
}

// A 401 ends the session. Both tokens go, while the expiry and the device id stay in the config.
TEST(TokenProvider, RejectionRemovesBothTokensAndTellsTheInterfaceOnce) {
  Tokens t;
  t.device_id = "dev-1";
  SignedInClient s(t);
  tolvarek_test::LogCapture logs("info");
  // Longer than the log accepts: of the 300 characters, 200 are expected in the record below.
  const std::string long_body(300, 'x');
  s.service.reply("POST", kRefresh, 401, long_body);
  auto token = s.client->tokens().force_refresh("access-1");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), AuthError::session_expired());
  auto config = s.config();
  EXPECT_FALSE(config.auth_token);
  EXPECT_FALSE(config.refresh_token);
  EXPECT_TRUE(config.access_expires_at);
  EXPECT_EQ(config.device_id, "dev-1");
  EXPECT_EQ(reauth_events(s), 1u);
  bool logged = false;
  for (const auto& r : logs.records()) {
    // Checked on every captured record, not just the rejection line, since the refresh token was
    // part of the request.
    EXPECT_EQ(r.message.find("refresh-1"), std::string::npos) << "a token reached the log: " << r.message;
    if (r.message.starts_with("oauth refresh rejected: status=401, body=")) {
      logged = true;
      EXPECT_EQ(r.message, "oauth refresh rejected: status=401, body=" + std::string(200, 'x'));
    }
  }
  EXPECT_TRUE(logged);

  // Signed in again by hand, rejected again: still told only once, as no refresh succeeded.
  s.store({});
  // The tokens were put back behind the provider's back and the 401 is still scripted, so this is
  // a second real rejection.
  ASSERT_FALSE(s.client->tokens().force_refresh("access-1"));
  EXPECT_EQ(reauth_events(s), 1u);
  // A sign-in that stored new tokens re-arms the announcement.
  s.store({});
  // Storing tokens is not enough, as the step above shows; this call is what makes the next
  // rejection announce itself again.
  s.client->tokens().session_stored();
  ASSERT_FALSE(s.client->tokens().force_refresh("access-1"));
  EXPECT_EQ(reauth_events(s), 2u);
}

TEST(TokenProvider, NoStoredTokens) {
  {
    // Without an access token the caller has to sign in, and the refresh token that is still
    // stored is left in place.
    Tokens t;
    t.access.reset();
    SignedInClient s(t);
    auto token = s.client->tokens().valid_access_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "reconnexion requise");
    EXPECT_EQ(reauth_events(s), 0u);  // nobody was signed in: nothing to announce
    EXPECT_EQ(s.config().refresh_token, "refresh-1");
  }
  {
    // The access token has 1 s left, so a refresh is due, but there is nothing to exchange. The
    // session ends as after a rejection, with the token removed and the interface told, and no
    // request is sent.
    Tokens t;
    t.refresh.reset();
    t.expires_in = 1s;
    SignedInClient s(t);
    auto token = s.client->tokens().valid_access_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), AuthError::session_expired());
    EXPECT_FALSE(s.config().auth_token);
    EXPECT_EQ(reauth_events(s), 1u);
    EXPECT_EQ(s.service.requests().size(), 0u);
  }
}

TEST(TokenProvider, UnreadableTokenFileIsANetworkErrorWithItsText) {
  SignedInClient s;
  // Opening truncates the file, so this line replaces the whole config. The temporary stream
  // closes at the end of the statement, before the provider reads.
  std::ofstream(s.dir.path() / "config" / "config.toml") << "config_schema_version = \"two\"\n";
  auto token = s.client->tokens().valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AuthError::Kind::Network);
  EXPECT_TRUE(token.error().text().starts_with("io error: ")) << token.error().text();
  // The same unreadable file gives an error for the token but simply no value for the device id.
  EXPECT_EQ(s.client->tokens().device_id(), std::nullopt);
}

// The order of the list matters as well: it is the order in which the addresses are tried.
TEST(TokenProvider, RefreshAddressesLoseTrailingSlashes) {
  const std::vector<std::string> expected = {"https://a.example/oauth/desktop/refresh",
                                             "https://a.example/api/oauth/desktop/refresh"};
  EXPECT_EQ(oauth_desktop_refresh_urls("https://a.example"), expected);
  EXPECT_EQ(oauth_desktop_refresh_urls("https://a.example//"), expected);
}

TEST(OauthTokenResponse, ReadsTheThreeFieldsAndRefusesTheRest) {
  // The clock value is passed in, so the expiry can be compared exactly with now + 60s.
  const auto now = SignedInClient::now();
  auto full = parse_oauth_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":60,"x":1})", now);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full.value().access_token, "a");
  EXPECT_EQ(full.value().refresh_token, "r");
  EXPECT_EQ(full.value().expires_at, now + 60s);
  // For the two optional fields null reads the same as absent; for access_token it is refused
  // below.
  auto nulls = parse_oauth_token_response(R"({"access_token":"a","refresh_token":null,"expires_in":null})", now);
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls.value().refresh_token);
  EXPECT_FALSE(nulls.value().expires_at);

  // Expiry must be a whole, non-negative number of seconds, and a repeated field is refused rather
  // than letting one of the two win. 18446744073709551615 is the largest unsigned 64-bit value: a
  // valid integer, but far too large to add to a time.
  for (const char* body :
       {R"({})", R"({"access_token":null})", R"({"access_token":1})", R"({"access_token":"a","access_token":"b"})",
        R"({"access_token":"a","expires_in":-1})", R"({"access_token":"a","expires_in":1.5})",
        R"({"access_token":"a","expires_in":"60"})", R"({"access_token":"a","expires_in":18446744073709551615})",
        R"({"access_token":"a","refresh_token":7})", "[]", "not json", ""}) {
    SCOPED_TRACE(body);
    auto parsed = parse_oauth_token_response(body, now);
    EXPECT_FALSE(parsed);
  }
}

}  // namespace
