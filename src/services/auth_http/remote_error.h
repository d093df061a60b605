#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "services/auth_http/auth_error.h"

namespace tolvarek_desktop::services {

enum class RemoteErrorKind { Network, Http, Unauthorized, Database, FileTooLarge };

// The texts of one subsystem's remote failures. A prefix comes before the carried text; a whole
// text stands alone. An empty entry: the subsystem has no failure of that kind.
struct RemoteErrorTexts {
  std::string_view network;              // prefix
  std::string_view http;                 // prefix
  std::string_view unauthorized;         // whole
  std::string_view database = {};        // prefix
  std::string_view file_too_large = {};  // whole
};

// "<prefix><text>" or the whole text of `kind` in `texts`.
std::string remote_error_message(const RemoteErrorTexts& texts, RemoteErrorKind kind, const std::string& text);

// The failure of a feature that calls the online service (the calendar pull, the calendar export,
// the patient portal): one shape, each subsystem with its own table of texts and its own type.
template <const RemoteErrorTexts& Texts>
class RemoteError {
 public:
  using Kind = RemoteErrorKind;

  static RemoteError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static RemoteError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static RemoteError unauthorized() { return {Kind::Unauthorized, {}}; }
  static RemoteError database(std::string text) requires(!Texts.database.empty()) {
    return {Kind::Database, std::move(text)};
  }
  static RemoteError file_too_large() requires(!Texts.file_too_large.empty()) { return {Kind::FileTooLarge, {}}; }
  // The HTTP layer's failure: no session is Unauthorized, a refused or unreadable reply Http
  // ("status 500 on https://…"), a transport failure Network.
  static RemoteError from_auth(const AuthError& error) {
    switch (error.kind()) {
      case AuthError::Kind::Network: return network(error.text());
      case AuthError::Kind::SessionExpired: return unauthorized();
      case AuthError::Kind::Http: return http("status " + std::to_string(error.status()) + " on " + error.url());
      case AuthError::Kind::Decode: return http(error.text());
    }
    return network(error.text());
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string message() const { return remote_error_message(Texts, kind_, text_); }
  bool operator==(const RemoteError&) const = default;

 private:
  RemoteError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace tolvarek_desktop::services
