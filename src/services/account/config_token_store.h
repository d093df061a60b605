#pragma once

#include <optional>

#include "services/auth_http/entry.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// The tokens of "config.toml". Storage failures become Network errors carrying their text.
class ConfigTokenStore final : public TokenStore {
 public:
  explicit ConfigTokenStore(runtime::AppHandle& app) : app_(app) {}

  domain::Result<TokenSnapshot, AuthError> load() override;
  std::optional<AuthError> store(const RefreshedTokens& tokens) override;
  std::optional<AuthError> clear() override;

 private:
  runtime::AppHandle& app_;
};

// Tells the interface that the session ended: "license://reauth-required" {"reason":
// "refresh_rejected"}.
class UiReauthNotifier final : public ReauthNotifier {
 public:
  explicit UiReauthNotifier(runtime::AppHandle& app) : app_(app) {}
  void session_expired() override;

 private:
  runtime::AppHandle& app_;
};

}  // namespace tolvarek_desktop::services
