/*
 * Lists the account's snapshots and downloads one using no signed fields. The two JSON calls go
 * through the caller's AuthedHttpClient and share one strict reader, while the container comes
 * through the object's own HttpClient, which has a separate transfer timeout. A download runs in
 * order: list, download_url for the chosen id, then get_blob_file on the address that came back.
 */
#include "services/backup/recovery_client.h"

#include "services/auth_http/entry.h"
#include "services/backup/backup_error.h"
#include "services/backup/strict_json.h"

namespace tolvarek_desktop::services::backup {

namespace {
constexpr const char* kOperation = "S3 GET (recovery)";

// The account client's GET, read strictly: a key given twice or a mistyped value is unreadable.
template <typename F>
auto authed_get(AuthedHttpClient& http, const std::string& url, F read)
    -> domain::Result<std::invoke_result_t<F, const nlohmann::json&>, AuthError> {
  auto sent = http.send([&] { return HttpRequest::get(url); });
  if (!sent) return sent.take_error();
  const HttpResponse& r = sent.value();
  // Tested before the general status check, so that 429 becomes a network error and not an HTTP
  // refusal.
  if (r.status == 429) return AuthError::network("429");
  if (r.status < 200 || r.status >= 300) return AuthError::http(url, static_cast<std::uint16_t>(r.status));
  try {
    // Parsing and field reading share this try: broken JSON and a missing field both come back as
    // a decode error.
    return read(parse_strict_json(r.body));
  } catch (const std::exception& e) {
    return AuthError::decode(e.what());
  }
}
}  // namespace

RecoveryClient::RecoveryClient(std::string base_url, std::chrono::milliseconds transfer_timeout)
    : base_url_(trim_slashes(std::move(base_url))) {
  try {
    http_blob_ = std::make_unique<HttpClient>(HttpClient::Options{std::chrono::milliseconds(10000), transfer_timeout});
  } catch (const std::exception& e) {
    throw BackupError(std::string("http_blob build: ") + e.what());
  }
}

std::vector<RemoteSnapshot> RecoveryClient::list(AuthedHttpClient& http) const {
  auto r = authed_get(http, base_url_ + "/recovery/snapshots",
                      [](const nlohmann::json& j) { return snapshots_from_json(j); });
  if (!r) throw BackupError("recovery list: " + r.error().message());
  return r.value();
}

std::string RecoveryClient::download_url(AuthedHttpClient& http, const std::string& snapshot_id) const {
  auto r = authed_get(http, base_url_ + "/recovery/snapshots/" + encode_path_segment(snapshot_id) + "/download",
                      [](const nlohmann::json& j) { return read_text(j, "download_url"); });
  if (!r) {
    // Only a 404 gets its own text; other failures keep the error's message behind a prefix.
    if (r.error().kind() == AuthError::Kind::Http && r.error().status() == 404)
      throw BackupError("sauvegarde introuvable");
    throw BackupError("recovery download_url: " + r.error().message());
  }
  return r.value();
}

void RecoveryClient::get_blob_file(const std::string& url, const std::filesystem::path& file) const {
  // The namespace is spelled out because this member hides the free function of the same name.
  backup::get_blob_file(*http_blob_, url, file, "recovery get_blob", kOperation);
}

}  // namespace tolvarek_desktop::services::backup
