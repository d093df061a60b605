/*
 * Compares message() of each listed AccountError factory with a complete string, so a change of
 * wording or separator fails here; the sign-in tests expect some of the same strings as command
 * replies.
 */
#include "services/account/account_error.h"

#include <gtest/gtest.h>

namespace {

using tolvarek_desktop::services::AccountError;

TEST(AccountError, MessagesAreTheFixedTexts) {
  const struct {
    AccountError error;
    // The factories that take a detail put a fixed prefix before it: "connection refused" becomes
    // "network error: connection refused".
    const char* message;
  } cases[] = {
      {AccountError::configuration_unavailable(), "configuration unavailable"},
      {AccountError::invalid_auth_state(), "invalid auth state"},
      {AccountError::expired_auth_flow(), "expired auth flow"},
      {AccountError::missing_auth_code(), "missing auth code"},
      {AccountError::network("connection refused"), "network error: connection refused"},
      {AccountError::http("status 404 on https://a.example/me"), "http error: status 404 on https://a.example/me"},
      {AccountError::unauthorized(), "unauthorized"},
      {AccountError::rate_limited(), "rate limited"},
      {AccountError::io("Permission denied (os error 13)"), "io error: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
