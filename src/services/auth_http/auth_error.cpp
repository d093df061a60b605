/*
 * Builds the French display text of an error from its kind, adding the carried text or the status
 * where there is one.
 */
#include "services/auth_http/auth_error.h"

namespace tolvarek_desktop::services {

std::string AuthError::message() const {
  switch (kind_) {
    case Kind::Network: return "erreur réseau: " + text_;
    case Kind::SessionExpired: return "reconnexion requise";
    case Kind::Http: return "HTTP " + std::to_string(status_) + " sur " + text_;
    case Kind::Decode: return "réponse illisible: " + text_;
  }
  return {};
}

}  // namespace tolvarek_desktop::services
