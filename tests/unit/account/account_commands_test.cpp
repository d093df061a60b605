/*
 * Exercises the account commands against a scripted HTTP service: password sign-in, the
 * practitioner profile and its cache, portal windows, device identity and builds without a
 * service. The fixture tests mostly run a command by name, then compare its reply with the
 * requests the service received, the files left in the config directory and the captured log.
 * Tests without the fixture build their own state or call the address and error helpers directly.
 * Error texts are compared whole, so a change of wording in the services shows up here.
 */
#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "services/account/account_service.h"
#include "services/account/portal_window.h"
#include "services/account/practitioner_profile.h"
#include "services/account/practitioner_sync.h"
#include "support/log_capture.h"
#include "types/json_writer.h"

namespace {

using namespace tolvarek_test::account;
using tolvarek_desktop::services::AccountError;
using tolvarek_desktop::services::AccountService;
using tolvarek_desktop::services::AuthError;

// Holds the realm used when KEYCLOAK_REALM is not set; the test that sets it spells out its own
// path.
constexpr const char* kTokenPath = "/realms/tolvarek/protocol/openid-connect/token";

class PasswordSignIn : public AccountFixture {};

// No answer is scripted in this test, so the stored tokens come from the fixture's own token
// reply.
TEST_F(PasswordSignIn, StoresTheTokensAndTheProfile) {
  tolvarek_test::LogCapture logs("info");
  auto reply = run("login_with_password", {{"email", "lina@cabinet.fr"}, {"password", "correct horse"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(config().auth_token, "pw-access");
  EXPECT_EQ(config().refresh_token, "pw-refresh");
  EXPECT_TRUE(file("practitioner.json"));
  const auto sent = service_.requests("POST", kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, which fixes the field order and the form encoding: "@" becomes
  // "%40" and a space becomes "+".
  EXPECT_EQ(sent[0].body,
            "grant_type=password&client_id=webapp-front&username=lina%40cabinet.fr&password=correct+horse"
            "&scope=openid+offline_access");
  // 36 characters is the text length of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(sent[0].header("x-request-id").size(), 36u);
  // A sign-in is sent before there is a session, so it carries neither a bearer token nor the
  // device identifier.
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_FALSE(sent[0].has_header("x-device-id"));
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("correct horse"), std::string::npos) << r.message;
}

// Maps each answer of the token address to the text the interface gets. 400 and 401 both read as
// bad credentials, 429 has a text of its own, and a 200 without an access token counts as a
// decoding failure.
TEST_F(PasswordSignIn, IdentityServerAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // {} is the token address
  };
  const std::vector<Case> cases = {
      {"wrong password", 401, R"({"error":"invalid_grant"})", "unauthorized"},
      {"bad request", 400, "{}", "unauthorized"},
      {"rate limited", 429, "{}", "rate limited"},
      {"unavailable", 503, "", "http error: status 503 on token endpoint"},
      {"not there", 404, "", "http error: status 404 on {}"},
      {"no token", 200, R"({"expires_in":3})",
       "http error: error decoding response body: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolvarek_test::LogCapture logs("info");
    service_.reply("POST", kTokenPath, c.status, c.body);
    std::string expected = c.expected;
    // The test service's address is known only at run time, so the two characters "{}" are swapped
    // for it here.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, service_.url(kTokenPath));
    expect_text_failure(run("login_with_password", {{"email", "lina@cabinet.fr"}, {"password", "s3cret!"}}), expected);
    // The cases share one fixture, so this also shows that no earlier failure left a config file
    // behind.
    EXPECT_FALSE(file("config.toml"));
    // Neither the password nor the e-mail address may show up in a log message, whatever the
    // outcome.
    for (const auto& r : logs.records()) {
      EXPECT_EQ(r.message.find("s3cret!"), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find("lina@cabinet.fr"), std::string::npos) << r.message;
    }
  }
}

TEST_F(PasswordSignIn, KeepsTheStoredRefreshTokenAndTakesTheRealmAndClientFromTheEnvironment) {
  ScopedEnv realm("KEYCLOAK_REALM", "cabinet");
  ScopedEnv client("DESKTOP_CLIENT_ID", "desk");
  // The trailing slashes have to be trimmed, or the request would miss the path scripted below.
  ScopedEnv base("KEYCLOAK_BASE_URL", service_.base() + "///");
  ASSERT_FALSE(
      tolvarek_desktop::services::persist_oauth_session(app_, "old", std::string("old-refresh"), std::nullopt));
  // The reply names neither a refresh token nor a lifetime: the stored refresh token has to stay
  // and the expiry has to be absent.
  service_.reply("POST", "/realms/cabinet/protocol/openid-connect/token", 200, R"({"access_token":"new"})");
  ASSERT_TRUE(run("login_with_password", {{"email", "e"}, {"password", "p"}}).ok);
  EXPECT_EQ(config().auth_token, "new");
  EXPECT_EQ(config().refresh_token, "old-refresh");
  EXPECT_FALSE(config().access_expires_at);
  EXPECT_TRUE(service_.requests("POST", "/realms/cabinet/protocol/openid-connect/token")[0].body.find(
                  "client_id=desk") != std::string::npos);
}

TEST_F(PasswordSignIn, ASignInReArmsTheExpiryAnnouncement) {
  // Signed in, then the refresh is rejected: the interface is told once.
  service_.reply("POST", "/oauth/desktop/refresh", 401);
  ASSERT_TRUE(run("login_with_password", {{"email", "e"}, {"password", "correct horse"}}).ok);
  // False means that the refresh failed, here because of the scripted 401.
  EXPECT_FALSE(state_->auth_http->tokens().force_refresh("pw-access"));
  // Signed in again: the next rejection is announced again.
  ASSERT_TRUE(run("login_with_password", {{"email", "e"}, {"password", "correct horse"}}).ok);
  EXPECT_FALSE(state_->auth_http->tokens().force_refresh("pw-access"));
  std::size_t events = 0;
  // The comparison adds 0 or 1. Two sign-ins with one rejection each make 2; if a sign-in did not
  // re-arm the announcement, the sum would be 1.
  for (const auto& e : app_.emitted()) events += e.event == "license://reauth-required";
  EXPECT_EQ(events, 2u);
}

class Profile : public AccountFixture {};

// Follows the profile through its states in order: no session, first fetch, cached, then a damaged
// cache. Each step builds on the files and request counts of the one before.
TEST_F(Profile, CacheFirstThenFetchOnDemand) {
  // Not signed in, no cache: null, nothing sent.
  auto none = run("get_practitioner_profile");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, nullptr);
  EXPECT_TRUE(service_.requests().empty());

  ASSERT_FALSE(tolvarek_desktop::services::persist_oauth_session(app_, "tok", std::nullopt, std::nullopt));
  auto fetched = run("get_practitioner_profile");
  ASSERT_TRUE(fetched.ok) << fetched.value.dump();
  EXPECT_EQ(fetched.value["email"], "lina@cabinet.fr");
  EXPECT_EQ(fetched.value["cabinet"], nullptr);
  // Indexing a missing key also yields null in this JSON library, so only contains proves that the
  // empty field was written out.
  EXPECT_EQ(json::parse(*file("practitioner.json")).contains("cabinet"), true);
  EXPECT_EQ(service_.count("GET", "/me"), 1u);
  // Served from the cache from now on.
  EXPECT_TRUE(run("get_practitioner_profile").ok);
  // Still one request after two successful reads: the second came from the file.
  EXPECT_EQ(service_.count("GET", "/me"), 1u);

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read. A cache that cannot be decoded is reported as an error, even though a token for a
  // new fetch is stored.
  std::ofstream(config_dir() / "practitioner.json") << "{}";
  expect_text_failure(run("get_practitioner_profile"), "io error: missing field `practitioner_id`");
  auto reader = tolvarek_desktop::services::read_practitioner_profile(app_);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message(), "io error: missing field `practitioner_id`");
}

TEST_F(Profile, FetchGoesToTheSecondAddressOnlyAfterA404) {
  ASSERT_FALSE(tolvarek_desktop::services::persist_oauth_session(app_, "tok", std::nullopt, std::nullopt));
  struct Case {
    const char* name;
    int me;
    int api_me;
    std::string body;
    std::string expected;  // empty: success; {1} /me, {2} /api/me
  };
  // The "500" row has a good second address and must still fail, which shows that only a 404 leads
  // on to it. When both give 404, the error names the second address, the last one tried.
  const std::vector<Case> cases = {
      {"404 then 200", 404, 200, kProfile.dump(), ""},
      {"500", 500, 200, kProfile.dump(), "http error: status 500 on {1}"},
      {"both 404", 404, 404, "{}", "http error: status 404 on {2}"},
      {"429", 429, 200, "{}", "network error: 429"},
      {"no email", 200, 200, R"({"practitioner_id":"p","first_name":"a","last_name":"b"})",
       "http error: missing field `email`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both addresses get the same body, so a case is told apart by its statuses and by the address
    // in the error.
    service_.reply("GET", "/me", c.me, c.body);
    service_.reply("GET", "/api/me", c.api_me, c.body);
    auto got = tolvarek_desktop::services::fetch_practitioner_profile(*state_->auth_http, state_->account_service);
    std::string expected = c.expected;
    if (auto at = expected.find("{1}"); at != std::string::npos) expected.replace(at, 3, service_.url("/me"));
    if (auto at = expected.find("{2}"); at != std::string::npos) expected.replace(at, 3, service_.url("/api/me"));
    if (expected.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got.value().practitioner_id, "pr-1");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), expected);
    }
  }
}

TEST_F(Profile, SignInWithAnotherAccountReplacesTheCache) {
  ASSERT_FALSE(tolvarek_desktop::services::persist_oauth_session(app_, "tok", std::nullopt, std::nullopt));
  // The cached identifier "pr-0" differs from the "pr-1" the service returns, which is what makes
  // this a change of account.
  tolvarek_types::PractitionerProfile old{"pr-0", "Old", "Name", "old@x.fr", {}, {}, {}, {}, {}};
  ASSERT_FALSE(tolvarek_desktop::services::write_practitioner_profile(app_, old));
  tolvarek_test::LogCapture logs("info");
  // The outcome is read from the file and the log, since nothing is returned here.
  tolvarek_desktop::services::refresh_practitioner_cache(app_, *state_->auth_http, state_->account_service);
  EXPECT_EQ(json::parse(*file("practitioner.json"))["practitioner_id"], "pr-1");
  EXPECT_EQ(logs.with_message("practitioner cache reset: account changed").size(), 1u);
}

class PortalWindows : public AccountFixture {};

// Three commands make two windows: the second registration request brings the existing window to
// the front, so "register" is the only focus recorded.
TEST_F(PortalWindows, OneWindowPerLabelOnThePortalPage) {
  ASSERT_TRUE(run("open_registration_window").ok);
  ASSERT_TRUE(run("open_registration_window").ok);
  ASSERT_TRUE(run("open_forgot_password_window").ok);
  const auto windows = app_.windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows.at("register").url, service_.url("/register"));
  EXPECT_EQ(windows.at("register").title, "Tolvarek — Créer un compte");
  EXPECT_EQ(windows.at("register").width, 560);
  EXPECT_EQ(windows.at("register").height, 760);
  EXPECT_FALSE(windows.at("register").resizable);
  EXPECT_EQ(windows.at("forgot").url, service_.url("/password/forgot"));
  EXPECT_EQ(windows.at("forgot").title, "Tolvarek — Mot de passe oublié");
  EXPECT_EQ(app_.focused(), (std::vector<std::string>{"register"}));

  // The filter: the portal's own pages stay, web addresses elsewhere go to the browser, the rest
  // goes nowhere.
  const auto& allow = windows.at("register").allow_navigation;
  // Path and query do not matter as long as the origin is the portal's.
  EXPECT_TRUE(allow(service_.url("/login?next=/x")));
  EXPECT_FALSE(allow("https://elsewhere.example/"));
  // Replacing the first five characters, "https", with "http" keeps host and port, so the scheme
  // alone makes this address foreign.
  EXPECT_FALSE(allow(service_.url("/").replace(0, 5, "http")));
  EXPECT_FALSE(allow("javascript:alert(1)"));
  EXPECT_FALSE(allow("tolvarek://auth/callback?code=1"));
  EXPECT_FALSE(allow("file:///etc/passwd"));
  // Just the two refused web addresses reach the browser, in the order they were asked for; the
  // script, application and file addresses open nothing.
  EXPECT_EQ(app_.opened_urls(),
            (std::vector<std::string>{"https://elsewhere.example/", service_.url("/").replace(0, 5, "http")}));
}

// The default port counts as written out, so 443 equals no port under https, while user, path,
// query and fragment are ignored. A subdomain, another scheme or another port makes a different
// origin. Addresses without a host, such as data and file, do not even match themselves.
TEST(PortalOrigin, SameSchemeHostAndPort) {
  using tolvarek_desktop::services::is_allowed_origin;
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c :
       {Case{"https://portal.example:443/a", "https://portal.example/b?x#y", true},
        Case{"https://u:p@portal.example/", "https://portal.example", true},
        Case{"https://www.portal.example/", "https://portal.example/", false},
        Case{"http://portal.example/", "https://portal.example/", false},
        Case{"https://portal.example:8443/", "https://portal.example/", false},
        Case{"data:text/html,hi", "data:text/html,hi", false}, Case{"file:///tmp/a", "file:///tmp/a", false},
        Case{"portal", "https://portal.example/", false}}) {
    EXPECT_EQ(is_allowed_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  // The slash ending the base and the one starting the page merge into one.
  EXPECT_EQ(tolvarek_desktop::services::portal_page_url("https://p.example/", "/register"),
            "https://p.example/register");
  EXPECT_EQ(tolvarek_desktop::services::portal_page_url("", "register"), std::nullopt);
  // A portal address that is not https gives no page at all.
  EXPECT_EQ(tolvarek_desktop::services::portal_page_url("http://p.example", "register"), std::nullopt);
}

class DeviceIdentity : public AccountFixture {};

// Goes from no config at all, through a signed-in device with a cached profile, to a config that
// cannot be read.
TEST_F(DeviceIdentity, ResetGivesANewIdentifierAndSignsOut) {
  ASSERT_TRUE(run("reset_device_identity").ok);
  auto first = config();
  ASSERT_TRUE(first.device_id);
  EXPECT_EQ(first.device_id->size(), 36u);
  // The first reset writes an identifier without stamping a schema version.
  EXPECT_FALSE(first.config_schema_version);

  ASSERT_FALSE(tolvarek_desktop::services::persist_oauth_session(app_, "a", std::string("r"), std::nullopt));
  // Fills the profile cache, so that its removal by the reset can be seen below.
  ASSERT_TRUE(run("get_practitioner_profile").ok);
  ASSERT_TRUE(file("practitioner.json"));
  ASSERT_TRUE(run("reset_device_identity").ok);
  auto second = config();
  EXPECT_NE(second.device_id, first.device_id);
  EXPECT_FALSE(second.auth_token);
  EXPECT_FALSE(second.refresh_token);
  EXPECT_FALSE(file("practitioner.json"));

  // Valid TOML with a number where the identifier has to be text: the reset reports the read error
  // instead of carrying on.
  std::ofstream(config_dir() / "config.toml") << "device_id = 3\n";
  auto broken = run("reset_device_identity");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.value.get<std::string>().starts_with("io error: ")) << broken.value.dump();
}

TEST_F(DeviceIdentity, SessionCommandTellsWhetherATokenIsStored) {
  auto before = run("get_account_session");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value, (json{{"online", true}, {"signedIn", false}}));
  // The comparison above is on values; this one fixes the exact compact text, key order included.
  EXPECT_EQ(tolvarek_types::json::compact_text(before.value), R"({"online":true,"signedIn":false})");
  // A cached profile alone is no session: it outlives the tokens.
  tolvarek_types::PractitionerProfile p{"pr-0", "A", "B", "a@b.fr", {}, {}, {}, {}, {}};
  ASSERT_FALSE(tolvarek_desktop::services::write_practitioner_profile(app_, p));
  // Signed in depends on a stored token, so the profile written just before must not change the
  // answer.
  EXPECT_EQ(run("get_account_session").value["signedIn"], false);
  ASSERT_FALSE(tolvarek_desktop::services::persist_oauth_session(app_, "a", std::nullopt, std::nullopt));
  EXPECT_EQ(run("get_account_session").value["signedIn"], true);
}

TEST(LocalBuild, WithoutAServiceTheAccountCommandsAnswerUnreachable) {
  tolvarek_test::TempDir dir;
  // Declared before the state and the dispatcher, which both refer to it, so it is destroyed after
  // them.
  WindowAppHandle app((dir.path() / "data").string(), (dir.path() / "config").string());
  auto state = tolvarek_test::make_test_app_state(dir.str(), &app, "", "");
  tolvarek_desktop::commands::CommandRegistry r;
  tolvarek_desktop::commands::register_account_commands(r);
  tolvarek_desktop::commands::Dispatcher d(
      std::move(r), [state] { return state; }, app);
  const std::string unreachable = "network error: no online service is configured in this build";
  // Each command gets the arguments it expects, so the failure comes from the absent service and
  // not from a bad call.
  for (const auto& [name, args] : std::vector<std::pair<const char*, json>>{
           {"trigger_auth_flow", json::object()},
           {"login_with_password", {{"email", "e"}, {"password", "p"}}},
           {"complete_auth_with_code", {{"code", "c"}, {"incomingState", "s"}}},
           {"complete_auth_with_callback_url", {{"url", "tolvarek://auth/callback?code=c"}}},
           {"open_registration_window", json::object()},
           {"open_forgot_password_window", json::object()}}) {
    SCOPED_TRACE(name);
    auto reply = d.run(name, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, unreachable);
  }
  // These two still succeed without a service: the session reads as offline and signed out, and
  // the profile is null.
  EXPECT_EQ(d.run("get_account_session", json::object()).value, (json{{"online", false}, {"signedIn", false}}));
  EXPECT_EQ(d.run("get_practitioner_profile", json::object()).value, nullptr);
  // The window commands have to fail before a window is created.
  EXPECT_TRUE(app.windows().empty());
}

TEST(AccountServiceSettings, AddressesAndConversions) {
  using tolvarek_desktop::services::auth_error_to_account;
  using tolvarek_desktop::services::dedup;
  AccountService s{"https://portal.example", "https://api.example//"};
  // The slashes ending the base are dropped, and each resource has a plain address followed by one
  // under "/api".
  EXPECT_EQ(s.oauth_token_urls(),
            (std::vector<std::string>{"https://api.example/oauth/token", "https://api.example/api/oauth/token"}));
  EXPECT_EQ(s.me_urls(), (std::vector<std::string>{"https://api.example/me", "https://api.example/api/me"}));
  AccountService empty{"", ""};
  EXPECT_EQ(empty.oauth_token_urls(), (std::vector<std::string>{"/oauth/token", "/api/oauth/token"}));
  // The first occurrence stays in its place and case matters, so "A" is kept beside "a".
  EXPECT_EQ(dedup({"a", "b", "a", "A"}), (std::vector<std::string>{"a", "b", "A"}));
  {
    ScopedEnv unset("DESKTOP_REDIRECT_URI", std::nullopt);
    EXPECT_EQ(AccountService::redirect_uri(), "tolvarek://auth/callback");
    ScopedEnv set("DESKTOP_REDIRECT_URI", "x://y");
    EXPECT_EQ(AccountService::redirect_uri(), "x://y");
  }
  {
    ScopedEnv portal("PORTAL_API_BASE_URL", "");
    ScopedEnv api("API_BASE_URL", "https://ignored.example");
    EXPECT_EQ(AccountService::from_env().api_base_url, "");
  }
  {
    // API_BASE_URL is consulted once PORTAL_API_BASE_URL is not set at all.
    ScopedEnv portal("PORTAL_API_BASE_URL", std::nullopt);
    ScopedEnv api("API_BASE_URL", "https://api2.example");
    EXPECT_EQ(AccountService::from_env().api_base_url, "https://api2.example");
  }
  // Status errors keep their address, an expired session reads as "unauthorized", and a decoding
  // failure is folded into the http errors.
  EXPECT_EQ(auth_error_to_account(AuthError::http("https://a/me", 404)).message(),
            "http error: status 404 on https://a/me");
  EXPECT_EQ(auth_error_to_account(AuthError::session_expired()).message(), "unauthorized");
  EXPECT_EQ(auth_error_to_account(AuthError::network("t")).message(), "network error: t");
  EXPECT_EQ(auth_error_to_account(AuthError::decode("d")).message(), "http error: d");
}

}  // namespace
