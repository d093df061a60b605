/*
 * Makes the two account calls that backups need over an authenticated client: reading the subject
 * identifier and registering the device's public key. Both append their path to a trimmed base
 * address and turn a failed reply into BackupError.
 */
#include "services/backup/enrollment.h"

#include "crypto/encoding.h"
#include "services/backup/backup_error.h"
#include "services/backup/remote_client.h"

namespace tolvarek_desktop::services::backup {

std::string fetch_license_sub(AuthedHttpClient& http, const std::string& api_base_url) {
  auto reply = http.get_json(trim_slashes(api_base_url) + "/me");
  if (!reply) throw BackupError("fetch_license_sub: " + reply.error().message());
  const auto& j = reply.value();
  // The order matters: operator[] on a const object requires the key to exist, so contains is
  // asked first.
  if (!j.is_object() || !j.contains("sub") || !j["sub"].is_string())
    throw BackupError("fetch_license_sub: " + AuthError::decode("missing field `sub`").message());
  return j["sub"].get<std::string>();
}

void register_device_key(AuthedHttpClient& http, const std::string& backup_base_url,
                         const std::array<unsigned char, 32>& public_key) {
  nlohmann::json body = {{"ed25519_pubkey", crypto::base64_encode(public_key)}};
  // The reply's body is not used; a successful reply is enough.
  auto reply = http.post_json(trim_slashes(backup_base_url) + "/keys/register", body);
  if (!reply) throw BackupError("register failed: " + reply.error().message());
}

}  // namespace tolvarek_desktop::services::backup
