/*
 * Picks the subsystem's entry for the failure kind and puts the carried text after it, except for
 * Unauthorized and FileTooLarge, where the carried text is dropped.
 */
#include "services/auth_http/remote_error.h"

namespace tolvarek_desktop::services {

std::string remote_error_message(const RemoteErrorTexts& texts, RemoteErrorKind kind, const std::string& text) {
  const auto prefixed = [&](std::string_view prefix) { return std::string(prefix) + text; };
  switch (kind) {
    case RemoteErrorKind::Network: return prefixed(texts.network);
    case RemoteErrorKind::Http: return prefixed(texts.http);
    case RemoteErrorKind::Unauthorized: return std::string(texts.unauthorized);
    case RemoteErrorKind::Database: return prefixed(texts.database);
    case RemoteErrorKind::FileTooLarge: return std::string(texts.file_too_large);
  }
  // Reached only by a value outside the named kinds.
  return text;
}

}  // namespace tolvarek_desktop::services
