#pragma once

#include <string>
#include <utility>

namespace tolvarek_desktop::services {

// The one error of the account operations. Its message is what the account commands hand to the
// interface, which recognises some of them literally: keep every text exactly as it is.
class AccountError {
 public:
  enum class Kind {
    ConfigurationUnavailable,
    InvalidAuthState,
    ExpiredAuthFlow,
    MissingAuthCode,
    Network,
    Http,
    Unauthorized,
    RateLimited,
    Io,
  };

  static AccountError configuration_unavailable() { return AccountError(Kind::ConfigurationUnavailable); }
  static AccountError invalid_auth_state() { return AccountError(Kind::InvalidAuthState); }
  static AccountError expired_auth_flow() { return AccountError(Kind::ExpiredAuthFlow); }
  static AccountError missing_auth_code() { return AccountError(Kind::MissingAuthCode); }
  static AccountError network(std::string detail) { return AccountError(Kind::Network, std::move(detail)); }
  static AccountError http(std::string detail) { return AccountError(Kind::Http, std::move(detail)); }
  static AccountError unauthorized() { return AccountError(Kind::Unauthorized); }
  static AccountError rate_limited() { return AccountError(Kind::RateLimited); }
  static AccountError io(std::string detail) { return AccountError(Kind::Io, std::move(detail)); }

  Kind kind() const { return kind_; }
  // The carried text (Network, Http, Io); empty for the other kinds.
  const std::string& detail() const { return detail_; }
  // "configuration unavailable", "io error: <detail>", ...
  std::string message() const;

  bool operator==(const AccountError&) const = default;

 private:
  explicit AccountError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace tolvarek_desktop::services
