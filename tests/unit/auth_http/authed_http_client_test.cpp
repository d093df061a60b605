/*
 * Drives the authenticated HTTP client against a loopback service and checks both what the caller
 * gets back and what the service recorded. Most tests build a SignedInClient, script the service's
 * replies, make a call and then read the recorded requests, so replies must be registered before
 * the call. On the main path the stored token access-1 goes out, a 401 or 403 leads to one POST on
 * the refresh path, and the request is repeated with access-2. Failures come back as AuthError
 * values, whose kind separates transport, session, status and decoding problems.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "services/account/auth_http_setup.h"
#include "services/account/config_token_store.h"
#include "services/account/http_refresh_transport.h"
#include "services/auth_http/authed_http_client.h"
#include "services/auth_http/http_client.h"
#include "support/signed_in_client.h"

namespace {

using namespace std::chrono_literals;
using tolvarek_desktop::services::AuthError;
using tolvarek_desktop::services::HttpRequest;
using tolvarek_test::LoopbackService;
using tolvarek_test::SignedInClient;
using Tokens = SignedInClient::Tokens;

// Counting POSTs on this path is how the tests tell whether a refresh took place.
constexpr const char* kRefresh = "/oauth/desktop/refresh";

// Pins the exact user-visible texts. The HTTP variant takes the address first but prints the
// status first.
TEST(AuthError, DisplayTexts) {
  EXPECT_EQ(AuthError::network("timed out").message(), "erreur réseau: timed out");
  EXPECT_EQ(AuthError::session_expired().message(), "reconnexion requise");
  EXPECT_EQ(AuthError::http("https://a.example/me", 500).message(), "HTTP 500 sur https://a.example/me");
  EXPECT_EQ(AuthError::decode("bad").message(), "réponse illisible: bad");
}

TEST(AuthedHttpClient, EveryRequestCarriesTokenVersionAndAFreshRequestId) {
  for (bool with_device : {false, true}) {
    SCOPED_TRACE(with_device ? "device stored" : "no device");
    Tokens t;
    if (with_device) t.device_id = "dev-42";
    SignedInClient s(t);
    s.service.reply("GET", "/me", 200, R"({"id":"p1"})");
    auto me = s.client->get_json(s.service.url("/me"));
    ASSERT_TRUE(me) << me.error().message();
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(me.value(), (nlohmann::json{{"id", "p1"}}));
    const auto sent = s.service.requests("GET", "/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer access-1");
    EXPECT_EQ(sent[0].header("x-app-version"), s.client->app_version());
    // 36 characters is the length of a UUID written with hyphens. Only the length is checked here;
    // the retry test compares two ids.
    EXPECT_EQ(sent[0].header("x-request-id").size(), 36u);
    // Without a stored device the header must be absent altogether, not sent empty.
    EXPECT_EQ(sent[0].has_header("x-device-id"), with_device);
    if (with_device) {
      EXPECT_EQ(sent[0].header("x-device-id"), "dev-42");
    }
  }
}

TEST(AuthedHttpClient, RefusedOnceThenAcceptedRetriesWithTheRenewedToken) {
  // Both statuses count as a refused token and must take the same refresh path.
  for (int refusal : {401, 403}) {
    SCOPED_TRACE(refusal);
    SignedInClient s;
    s.accept_refresh();
    // The replies are used in order: the first GET is refused, the repeated one succeeds.
    s.service.replies("GET", "/me", {{refusal, "{}"}, {200, R"({"ok":true})"}});
    auto me = s.client->get_json(s.service.url("/me"));
    ASSERT_TRUE(me) << me.error().message();
    const auto sent = s.service.requests("GET", "/me");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer access-1");
    EXPECT_EQ(sent[1].header("authorization"), "Bearer access-2");
    EXPECT_NE(sent[0].header("x-request-id"), sent[1].header("x-request-id"));
    EXPECT_EQ(s.service.count("POST", kRefresh), 1u);
  }
}

TEST(AuthedHttpClient, RefusedTwiceIsSessionExpiredButKeepsTheRenewedTokens) {
  SignedInClient s;
  s.accept_refresh();
  // This single reply answers both GETs, so the retry is refused as well.
  s.service.reply("GET", "/me", 403);
  auto me = s.client->get_json(s.service.url("/me"));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), AuthError::session_expired());
  EXPECT_EQ(s.service.count("GET", "/me"), 2u);
  // The refresh itself succeeded, so the second refusal ends the call without signing out: the new
  // token stays stored and no event is emitted.
  EXPECT_EQ(s.config().auth_token, "access-2");
  EXPECT_TRUE(s.app.emitted().empty());
}

TEST(AuthedHttpClient, RefusedAndRefreshRejectedSignsOutWithoutRetry) {
  SignedInClient s;
  // A rejected refresh yields no new token, so there is nothing to retry with: one GET in total,
  // the stored token removed and one event telling the app to sign in again.
  s.service.reply("POST", kRefresh, 400, R"({"error":"invalid_grant"})");
  s.service.reply("GET", "/me", 401);
  auto me = s.client->get_json(s.service.url("/me"));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), AuthError::session_expired());
  EXPECT_EQ(s.service.count("GET", "/me"), 1u);
  EXPECT_FALSE(s.config().auth_token);
  ASSERT_EQ(s.app.emitted().size(), 1u);
  EXPECT_EQ(s.app.emitted()[0].event, "license://reauth-required");
}

TEST(AuthedHttpClient, JsonCallsDecideByStatus) {
  SignedInClient s;
  s.service.reply("GET", "/boom", 500, "{}");
  s.service.reply("GET", "/slow-down", 429, "{}");
  s.service.reply("POST", "/slow-down", 429, "{}");
  s.service.reply("GET", "/moved", 302, "");
  s.service.reply("GET", "/garbled", 200, "<html>");
  s.service.reply("GET", "/missing", 404, "{}");

  auto boom = s.client->get_json(s.service.url("/boom"));
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error().message(), "HTTP 500 sur " + s.service.url("/boom"));
  // A 500 says nothing about the token, so it must not trigger a refresh.
  EXPECT_EQ(s.service.count("POST", kRefresh), 0u);

  for (auto* call : {"GET", "POST"}) {
    SCOPED_TRACE(call);
    auto limited = std::string(call) == "GET" ? s.client->get_json(s.service.url("/slow-down"))
                                              : s.client->post_json(s.service.url("/slow-down"), {{"a", 1}});
    ASSERT_FALSE(limited);
    // 429 is reported as a network error carrying the status as text, unlike the other error
    // statuses here, which keep the address and the number.
    EXPECT_EQ(limited.error(), AuthError::network("429"));
  }

  // A redirect is an answer, never followed.
  auto moved = s.client->send([&] { return HttpRequest::get(s.service.url("/moved")); });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved.value().status, 302);
  // The same 302 that send returns as a plain response is an error for the JSON call, which needs
  // a success status.
  auto moved_json = s.client->get_json(s.service.url("/moved"));
  ASSERT_FALSE(moved_json);
  EXPECT_EQ(moved_json.error(), AuthError::http(s.service.url("/moved"), 302));

  auto garbled = s.client->get_json(s.service.url("/garbled"));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind(), AuthError::Kind::Decode);

  auto missing = s.client->get_json(s.service.url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status(), 404);

  auto typed = s.client->get_json_as<std::vector<int>>(s.service.url("/boom"));
  EXPECT_FALSE(typed);
}

TEST(AuthedHttpClient, PostJsonSendsTheValueAsJson) {
  SignedInClient s;
  // Echoing with 201 also shows that a success status other than 200 is accepted.
  s.service.on("POST", "/echo", [](const LoopbackService::Request& r) { return LoopbackService::Reply{201, r.body}; });
  auto echoed = s.client->post_json(s.service.url("/echo"), {{"name", "Zoé"}, {"n", 2}});
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed.value(), (nlohmann::json{{"name", "Zoé"}, {"n", 2}}));
  EXPECT_EQ(s.service.requests("POST", "/echo")[0].content_type, "application/json");
  auto typed = s.client->post_json_as<std::map<std::string, int>>(s.service.url("/echo"), {{"n", 2}});
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed.value().at("n"), 2);
  // The body is valid JSON, but an object cannot become a string, so a failed conversion gives the
  // same Decode kind as unparsable text.
  auto mismatch = s.client->post_json_as<std::string>(s.service.url("/echo"), {{"n", 2}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), AuthError::Kind::Decode);
}

TEST(AuthedHttpClient, NothingIsSentWithoutASession) {
  Tokens t;
  t.access.reset();
  SignedInClient s(t);
  auto me = s.client->get_json(s.service.url("/me"));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message(), "reconnexion requise");
  // Called without arguments, this covers every path, so a refresh attempt would show up too.
  EXPECT_TRUE(s.service.requests().empty());
}

TEST(AuthedHttpClient, TransportFailuresAreNetworkErrorsWithoutRefresh) {
  SignedInClient s;
  // Refresh is set to succeed, so a mistaken attempt would be counted below rather than fail
  // unnoticed.
  s.accept_refresh();
  // A closed port, plain http (https only), a bad address.
  for (const std::string& url : {std::string("https://127.0.0.1:9/me"), s.service.url("/me").replace(0, 5, "http"),
                                 std::string("not an address")}) {
    // The second address comes from replacing the five characters "https" with "http", which keeps
    // host, port and path.
    SCOPED_TRACE(url);
    auto me = s.client->get_json(url);
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().kind(), AuthError::Kind::Network) << me.error().message();
  }
  EXPECT_EQ(s.service.count("POST", kRefresh), 0u);
}

TEST(AuthedHttpClient, ATimeOutIsANetworkErrorWithoutRetry) {
  SignedInClient s;
  // This client shares the fixture's tokens but has short limits. The reply is held back 600 ms,
  // past the 200 ms limit and within the 1000 ms one, so the second limit ends the call.
  auto client = std::make_shared<tolvarek_desktop::services::AuthedHttpClient>(
      s.service.base(), "9.9.9", s.client->shared_tokens(),
      tolvarek_desktop::services::HttpClient::Options{1000ms, 200ms});
  s.service.on("GET", "/slow", [](const LoopbackService::Request&) {
    return LoopbackService::Reply{200, "{}", "application/json", {}, 600ms};
  });
  auto slow = client->get_json(s.service.url("/slow"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), AuthError::Kind::Network);
  EXPECT_EQ(s.service.count("GET", "/slow"), 1u);
  EXPECT_EQ(s.service.count("POST", kRefresh), 0u);
}

TEST(AuthedHttpClient, UntrustedCertificateIsRefused) {
  SignedInClient s;
  s.service.reply("GET", "/me", 200, "{}");
  ::setenv("SSL_CERT_FILE", tolvarek_test::TestPki::get().other_ca_file().c_str(), 1);
  // The client already exists when the variable changes, so the test relies on the CA file being
  // looked up during the call.
  auto me = s.client->get_json(s.service.url("/me"));
  ::setenv("SSL_CERT_FILE", tolvarek_test::TestPki::get().ca_file().c_str(), 1);
  // Assertions start only after the variable is restored: a failing ASSERT returns at once and
  // would leave the wrong CA in the environment for later tests.
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), AuthError::Kind::Network);
  // The TLS handshake fails before any HTTP request is written, so the service records nothing.
  EXPECT_TRUE(s.service.requests().empty());
}

TEST(AuthedHttpClient, WithoutAConfiguredServiceEveryCallFailsAsUnreachable) {
  SignedInClient s;
  // An empty service address still yields a client object; its calls fail with one fixed text.
  auto local = tolvarek_desktop::services::build_auth_http(s.app, "");
  EXPECT_FALSE(local->configured());
  auto me = local->get_json("/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), AuthError::network(tolvarek_desktop::services::kNoOnlineServiceText));
}

TEST(AuthedHttpClient, MultipartBodyArrivesWhole) {
  SignedInClient s;
  std::string pdf(3 * 1024 * 1024, '\0');
  // Since 7 is odd, the bytes run through all 256 values, including zero and line breaks: i = 37
  // gives 259, stored as 3. A body cut at a zero byte or treated as text would be noticed.
  for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 7);
  // The handler reports what it parsed; a missing part gives 0 or an empty string instead of an
  // exception from at().
  s.service.on("POST", "/upload", [](const LoopbackService::Request& r) {
    return LoopbackService::Reply{200,
                                  nlohmann::json{{"size", r.files.count("file") ? r.files.at("file").size() : 0},
                                                 {"name", r.file_names.count("file") ? r.file_names.at("file") : ""},
                                                 {"ref", r.params.count("ref") ? r.params.at("ref") : ""}}
                                      .dump()};
  });
  auto sent = s.client->send([&] {
    return HttpRequest::post_multipart(s.service.url("/upload"),
                                       {{"ref", "F-1"}, {"file", pdf, "facture.pdf", "application/pdf"}});
  });
  ASSERT_TRUE(sent) << sent.error().message();
  const auto answer = nlohmann::json::parse(sent.value().body);
  EXPECT_EQ(answer["size"], pdf.size());
  EXPECT_EQ(answer["name"], "facture.pdf");
  EXPECT_EQ(answer["ref"], "F-1");
  // Equal sizes could hide altered bytes, so the recorded content is compared as well.
  EXPECT_EQ(s.service.requests("POST", "/upload")[0].files.at("file"), pdf);
}

TEST(FormEncode, KeepsUnreservedBytesAndEscapesTheRest) {
  // A space becomes "+", so a literal "+" must become %2B to stay distinct. "é" is escaped as its
  // two UTF-8 bytes, C3 and A9, and "~" is escaped while ".", "_", "-" and "*" pass through. Pairs
  // keep their order.
  EXPECT_EQ(tolvarek_desktop::services::form_encode(
                {{"grant_type", "password"}, {"username", "zoé+a@b.fr"}, {"password", "a b&c=d~._-*"}}),
            "grant_type=password&username=zo%C3%A9%2Ba%40b.fr&password=a+b%26c%3Dd%7E._-*");
}

}  // namespace

namespace {

TEST(AuthedHttpClient, AClientWithoutSessionSendsNothing) {
  tolvarek_test::LoopbackService service;
  // Built from the base address alone, the client has no token source, and the call ends as an
  // expired session rather than going out without authorization.
  tolvarek_desktop::services::AuthedHttpClient detached(service.base());
  auto me = detached.get_json(service.url("/me"));
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), tolvarek_desktop::services::AuthError::session_expired());
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
