/*
 * Hands out the stored access token, renewing it over the transport when it is about to expire or
 * was refused. valid_access_token reads the store without the lock and passes the token it saw to
 * force_refresh, which takes the lock and reads again, so a caller that waited finds a token
 * renewed meanwhile.
 */
#include "services/auth_http/token_provider.h"

#include <utility>

namespace tolvarek_desktop::services {

TokenProvider::TokenProvider(std::shared_ptr<TokenStore> store, std::shared_ptr<RefreshTransport> transport,
                             std::shared_ptr<ReauthNotifier> notifier, std::chrono::seconds skew)
    : skew_(skew), store_(std::move(store)), transport_(std::move(transport)), notifier_(std::move(notifier)) {}

domain::Result<std::string, AuthError> TokenProvider::valid_access_token() {
  auto snapshot = store_->load();
  if (!snapshot) return snapshot.take_error();
  const TokenSnapshot& s = snapshot.value();
  if (!s.access_token) return AuthError::session_expired();
  if (!s.expires_at) return *s.access_token;
  // With a skew of 60 s at 12:00:00, a token expiring at 12:01:00 is renewed and one expiring at
  // 12:01:01 is returned as it is.
  const auto threshold = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                         std::chrono::duration_cast<std::chrono::nanoseconds>(skew_);
  if (*s.expires_at > threshold) return *s.access_token;
  return force_refresh(*s.access_token);
}

domain::Result<std::string, AuthError> TokenProvider::force_refresh(const std::string& previous) {
  const std::lock_guard lock(refresh_lock_);
  auto snapshot = store_->load();
  if (!snapshot) return snapshot.take_error();
  const TokenSnapshot& s = snapshot.value();
  if (s.access_token && *s.access_token != previous) return *s.access_token;
  if (!s.refresh_token) {
    (void)store_->clear();
    signal_expired();
    return AuthError::session_expired();
  }
  auto refreshed = transport_->refresh(*s.refresh_token);
  if (refreshed) {
    // A token that could not be stored is not handed out; the caller gets the store's error.
    if (auto error = store_->store(refreshed.value())) return *error;
    reauth_signalled_.store(false);
    return refreshed.value().access_token;
  }
  // Of the transport's failures only this one clears the tokens; after others they stay for a
  // later attempt.
  if (refreshed.error().kind() == AuthError::Kind::SessionExpired) {
    (void)store_->clear();
    signal_expired();
    return AuthError::session_expired();
  }
  return refreshed.take_error();
}

std::optional<std::string> TokenProvider::device_id() {
  auto snapshot = store_->load();
  if (!snapshot) return std::nullopt;
  return snapshot.value().device_id;
}

void TokenProvider::signal_expired() {
  // exchange returns the old flag, so one expiry notifies once until the flag is reset.
  // force_refresh holds refresh_lock_ here, so the notifier must not call force_refresh or
  // without_refresh on this thread.
  if (!reauth_signalled_.exchange(true)) notifier_->session_expired();
}

std::string trim_base_url(const std::string& base) {
  std::string out = base;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string> oauth_desktop_refresh_urls(const std::string& api_base_url) {
  const std::string base = trim_base_url(api_base_url);
  return {base + "/oauth/desktop/refresh", base + "/api/oauth/desktop/refresh"};
}

}  // namespace tolvarek_desktop::services
