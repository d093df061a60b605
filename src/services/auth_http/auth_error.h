#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tolvarek_desktop::services {

// The error of the authenticated HTTP layer. The portal, calendar and backup features turn it into
// their own errors; `message()` is its French display text.
class AuthError {
 public:
  enum class Kind { Network, SessionExpired, Http, Decode };

  // Transport failures, storage failures of the token store, unexpected refresh replies, 429.
  static AuthError network(std::string text) { return AuthError(Kind::Network, std::move(text)); }
  // No usable session: the practitioner must sign in again.
  static AuthError session_expired() { return AuthError(Kind::SessionExpired); }
  // A JSON call answered with a status outside 200-299 (429 aside).
  static AuthError http(std::string url, std::uint16_t status) {
    AuthError e(Kind::Http, std::move(url));
    e.status_ = status;
    return e;
  }
  static AuthError decode(std::string text) { return AuthError(Kind::Decode, std::move(text)); }

  Kind kind() const { return kind_; }
  // Network and Decode: the carried text. Http: the address.
  const std::string& text() const { return text_; }
  const std::string& url() const { return text_; }
  std::uint16_t status() const { return status_; }

  // "erreur réseau: …", "reconnexion requise", "HTTP 500 sur https://…", "réponse illisible: …"
  std::string message() const;

  bool operator==(const AuthError&) const = default;

 private:
  explicit AuthError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
};

}  // namespace tolvarek_desktop::services
