#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/result.h"
#include "domain/rfc3339.h"
#include "services/auth_http/auth_error.h"

namespace tolvarek_desktop::services {

// The stored account state as one value.
struct TokenSnapshot {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> device_id;
  std::optional<domain::UtcInstant> expires_at;
};

// What one successful refresh (or sign-in exchange) gives.
struct RefreshedTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;      // absent: keep the stored one
  std::optional<domain::UtcInstant> expires_at;  // absent: no known expiry
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual domain::Result<TokenSnapshot, AuthError> load() = 0;
  virtual std::optional<AuthError> store(const RefreshedTokens& tokens) = 0;
  // Removes both tokens; the expiry and the device identifier stay.
  virtual std::optional<AuthError> clear() = 0;
};

class RefreshTransport {
 public:
  virtual ~RefreshTransport() = default;
  // SessionExpired when the service rejected the refresh token; Network for everything else.
  virtual domain::Result<RefreshedTokens, AuthError> refresh(const std::string& refresh_token) = 0;
};

class ReauthNotifier {
 public:
  virtual ~ReauthNotifier() = default;
  virtual void session_expired() = 0;
};

// The one place that hands out the account's access token. Nothing is cached: every call reads
// the store. Refreshes never overlap; callers that waited for one get the token it stored.
// Calls block (they run on pool threads and workers, never on the GTK main thread).
class TokenProvider {
 public:
  TokenProvider(std::shared_ptr<TokenStore> store, std::shared_ptr<RefreshTransport> transport,
                std::shared_ptr<ReauthNotifier> notifier, std::chrono::seconds skew = std::chrono::seconds(60));

  // The stored token, renewed first when it expires within `skew`.
  domain::Result<std::string, AuthError> valid_access_token();
  // Renews the token `previous` (stale or refused). When the store already holds another token, a
  // concurrent caller renewed it: that one is returned without any exchange.
  domain::Result<std::string, AuthError> force_refresh(const std::string& previous);
  std::optional<std::string> device_id();

  // A sign-in has stored new tokens: a later expiry is announced again.
  void session_stored() { reauth_signalled_.store(false); }

  TokenStore& store() { return *store_; }

  // Runs `change` while no refresh can run, so a refresh cannot store tokens that `change`
  // removes (the device-identity reset).
  template <typename F>
  auto without_refresh(F&& change) {
    const std::lock_guard lock(refresh_lock_);
    return change();
  }

 private:
  void signal_expired();

  std::chrono::seconds skew_;
  std::shared_ptr<TokenStore> store_;
  std::shared_ptr<RefreshTransport> transport_;
  std::shared_ptr<ReauthNotifier> notifier_;
  std::mutex refresh_lock_;
  std::atomic<bool> reauth_signalled_{false};
};

// "<base>/oauth/desktop/refresh" then "<base>/api/oauth/desktop/refresh", the base without its
// trailing slashes.
std::vector<std::string> oauth_desktop_refresh_urls(const std::string& api_base_url);

// The base without its trailing "/"s.
std::string trim_base_url(const std::string& base);

}  // namespace tolvarek_desktop::services
