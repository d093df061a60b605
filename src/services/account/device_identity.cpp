#include "services/account/device_identity.h"

#include <variant>

#include "crypto/uuid.h"
#include "services/account/local_config.h"
#include "services/account/practitioner_profile.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

std::optional<AccountError> reset_device_identity(runtime::AppHandle& app) {
  // One read-modify-write under the file's lock, so a refresh finishing meanwhile cannot put the
  // old tokens back after they were removed.
  auto changed = update_local_config(app, [](LocalConfig& c) {
    c.device_id = crypto::random_uuid_v4();
    c.auth_token.reset();
    c.refresh_token.reset();
  });
  if (changed) {
    // The message is the AccountError's own: "configuration unavailable" or "io error: ...".
    if (*changed == AccountError::configuration_unavailable().message())
      return AccountError::configuration_unavailable();
    const std::string prefix = "io error: ";
    return AccountError::io(changed->starts_with(prefix) ? changed->substr(prefix.size()) : *changed);
  }
  delete_practitioner_profile(app);
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services
