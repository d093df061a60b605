/*
 * Turns an error's kind into its fixed text, adding the detail for the kinds that carry one.
 */
#include "services/account/account_error.h"

namespace tolvarek_desktop::services {

std::string AccountError::message() const {
  switch (kind_) {
    case Kind::ConfigurationUnavailable: return "configuration unavailable";
    case Kind::InvalidAuthState: return "invalid auth state";
    case Kind::ExpiredAuthFlow: return "expired auth flow";
    case Kind::MissingAuthCode: return "missing auth code";
    case Kind::Network: return "network error: " + detail_;
    case Kind::Http: return "http error: " + detail_;
    case Kind::Unauthorized: return "unauthorized";
    case Kind::RateLimited: return "rate limited";
    case Kind::Io: return "io error: " + detail_;
  }
  // Reached only if kind_ holds no listed value; leaving out a default lets compilers warn about a
  // new kind without a text.
  return "io error: " + detail_;
}

}  // namespace tolvarek_desktop::services
