#pragma once

// The authenticated client of the application against a loopback stand-in of the online service,
// with the account's tokens in a "config.toml" of a throw-away configuration directory:
//
//   tolvarek_test::SignedInClient s;                 // signed in with "access-1" / "refresh-1"
//   s.service.reply("GET", "/me", 200, R"({"id":"p1"})");
//   auto me = s.client->get_json(s.service.url("/me"));
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "services/account/auth_http_setup.h"
#include "services/account/local_config.h"
#include "services/auth_http/authed_http_client.h"
#include "support/fake_app_handle.h"
#include "support/loopback_service.h"
#include "test_env.h"

namespace tolvarek_test {

// The account state a test starts with.
struct SignedInTokens {
  std::optional<std::string> access = "access-1";
  std::optional<std::string> refresh = "refresh-1";
  // Offset of the expiry from now; absent: no expiry stored.
  std::optional<std::chrono::seconds> expires_in = std::chrono::seconds(3600);
  std::optional<std::string> device_id;
};

struct SignedInClient {
  using Tokens = SignedInTokens;

  SignedInClient() : SignedInClient(Tokens{}) {}
  explicit SignedInClient(Tokens tokens) : app((dir.path() / "data").string(), (dir.path() / "config").string()) {
    store(tokens);
    client = tolvarek_desktop::services::build_auth_http(app, service.base());
  }

  // Replaces "config.toml" with these tokens (version 2, as after a sign-in).
  void store(const Tokens& tokens) {
    tolvarek_desktop::services::LocalConfig c;
    c.config_schema_version = tolvarek_desktop::services::kCurrentConfigSchemaVersion;
    c.auth_token = tokens.access;
    c.refresh_token = tokens.refresh;
    c.device_id = tokens.device_id;
    if (tokens.expires_in) c.access_expires_at = now() + *tokens.expires_in;
    auto error = tolvarek_desktop::services::write_local_config(app, c);
    EXPECT_FALSE(error.has_value()) << (error ? error->message() : "");
  }

  tolvarek_desktop::services::LocalConfig config() const {
    auto read = tolvarek_desktop::services::read_local_config(app);
    EXPECT_TRUE(std::holds_alternative<tolvarek_desktop::services::LocalConfig>(read));
    if (auto* c = std::get_if<tolvarek_desktop::services::LocalConfig>(&read)) return *c;
    return {};
  }

  // A refresh endpoint that hands out "access-2" / "refresh-2" for an hour.
  void accept_refresh(const std::string& access = "access-2", const std::string& refresh = "refresh-2") {
    service.reply("POST", "/oauth/desktop/refresh", 200,
                  R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","expires_in":3600})");
  }

  static tolvarek_desktop::domain::UtcInstant now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  TempDir dir;
  RecordingAppHandle app;
  LoopbackService service;
  std::shared_ptr<tolvarek_desktop::services::AuthedHttpClient> client;
};

}  // namespace tolvarek_test
