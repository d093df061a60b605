/*
 * Runs the remote backup use cases from start to end and turns their exceptions into text results.
 * A push registers the device key, writes the container to a temporary folder, announces it,
 * uploads it, completes it and then prunes old snapshots. A download makes its folder first, looks
 * the snapshot up in a listing, fetches it and compares its digest with the listed one. The signed
 * and the recovery variants differ in the client they use, and share the lookup, the folder and
 * the digest check.
 */
#include "services/backup/remote_backup.h"

#include <algorithm>
#include <system_error>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "logging/log.h"
#include "services/backup/backup_error.h"
#include "services/backup/backup_outcome.h"
#include "services/backup/enrollment.h"
#include "services/backup/recovery_client.h"
#include "services/backup/remote_client.h"
#include "services/backup/tkbackup.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// Counts the snapshot just pushed, when the listing already shows it.
constexpr std::size_t kRemoteKept = 5;

RemoteBackupClient signed_client(AuthedHttpClient& http, std::shared_ptr<CryptoTransportService> keys,
                                 const RemoteTimeouts& timeouts) {
  return RemoteBackupClient(backup_service_url(http.api_base_url()), std::move(keys),
                            RemoteBackupClient::system_clock_ms, timeouts);
}

const RemoteSnapshot& find_snapshot(const std::vector<RemoteSnapshot>& list, const std::string& id) {
  for (const auto& s : list)
    if (s.snapshot_id == id) return s;
  // An id absent from the listing stops a download before any address is requested, since there
  // would be no digest to check against.
  throw BackupError("snapshot_id introuvable: " + id);
}

// The SHA-256 of a downloaded container, read piece by piece.
void verify_digest(const fs::path& file, const std::string& expected) {
  crypto::Sha256Digest digest{};
  try {
    digest = crypto::sha256_file(file);
  } catch (const std::system_error&) {
    throw BackupError("lecture fichier: " + file.filename().string());
  }
  const std::string got = crypto::hex_encode(digest);
  // An exact text comparison: the listed digest must have the letter case that hex_encode
  // produces.
  if (got != expected) throw BackupError("intégrité sha256 invalide (attendu " + expected + ", obtenu " + got + ")");
}

// A private folder for one download; its failure text is the system's.
DownloadedBackup download_place() {
  DownloadedBackup out;
  try {
    out.dir = std::make_unique<PrivateTempDir>();
  } catch (const std::system_error& e) {
    throw BackupError(e.code().message());
  }
  // Only the path is set here; the file appears when the transfer writes it.
  out.file = out.dir->path() / "download.tkbackup";
  return out;
}

std::string push(const RemotePushContext& context, const RemoteTimeouts& timeouts) {
  // Checked before any network call, so a push without a local key leaves nothing behind on the
  // service.
  std::optional<crypto::Ed25519PublicKey> public_key = context.keys->verifying_key_bytes();
  if (!public_key) throw BackupError("clé locale absente");
  AuthedHttpClient& http = *context.http;
  const std::string api_base = http.api_base_url();
  const std::string backup_base = backup_service_url(api_base);
  register_device_key(http, backup_base, *public_key);
  const std::string license_sub = fetch_license_sub(http, api_base);

  // Built inside the try but declared outside it, because the folder must outlive the upload that
  // reads the container from it.
  std::optional<PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    throw BackupError(e.code().message());
  }
  // The container is written to a file and sent from it, never held whole.
  const WrittenBackup written = write_full_tkbackup(context.sources, temp->path(), unix_now());

  RemoteBackupClient client(backup_base, context.keys, RemoteBackupClient::system_clock_ms, timeouts);
  InitResponse init;
  try {
    init = client.init(license_sub, written.sha256, written.size);
  } catch (const BackupError& e) {
    // The code is found in the message text, where the client appends it as " (KEY_NOT_FOUND)".
    // The key is then registered again and init repeated once, with a new signature; a second
    // refusal ends the push.
    if (std::string(e.what()).find("KEY_NOT_FOUND") == std::string::npos) throw;
    register_device_key(http, backup_base, *public_key);
    init = client.init(license_sub, written.sha256, written.size);
  }
  client.put_blob_file(init.upload_url, written.path);
  // Called only after the upload has returned without throwing, so a failed transfer is never
  // reported as complete.
  client.complete(license_sub, init.snapshot_id);
  TLOG_INFO("backup", "push_remote_backup completed", {"snapshot_id", init.snapshot_id},
            {"size_bytes", static_cast<std::int64_t>(written.size)});

  // Retention: the newest five stay; nothing here can fail the push any more.
  std::vector<RemoteSnapshot> listed;
  try {
    listed = client.list(license_sub);
  } catch (const std::exception&) {
    // Without a listing there is nothing to prune, and the push still succeeds.
    listed.clear();
  }
  // Dates are compared as text, so newest first relies on the service writing them all in one
  // sortable format. Equal dates keep the listing's order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  // With seven snapshots listed, indexes 5 and 6 are removed; with five or fewer the loop does not
  // run. Each removal has its own try, so one failure does not spare the rest.
  for (std::size_t i = kRemoteKept; i < listed.size(); ++i) {
    try {
      client.remove(license_sub, listed[i].snapshot_id);
    } catch (const std::exception&) {
    }
  }
  return init.snapshot_id;
}

}  // namespace

TextResult<tolvarek_types::RemoteBackupCreated> push_remote_backup(const RemotePushContext& context,
                                                                   const RemoteTimeouts& timeouts) {
  return as_result([&] { return tolvarek_types::RemoteBackupCreated{push(context, timeouts)}; });
}

TextResult<std::vector<RemoteSnapshot>> list_remote_backups(AuthedHttpClient& http,
                                                            std::shared_ptr<CryptoTransportService> keys,
                                                            const RemoteTimeouts& timeouts) {
  return as_result([&] {
    const std::string license_sub = fetch_license_sub(http, http.api_base_url());
    // The captured handle is moved out here, which makes this callback good for a single run.
    return signed_client(http, std::move(keys), timeouts).list(license_sub);
  });
}

TextResult<std::vector<RemoteSnapshot>> list_recoverable_backups(AuthedHttpClient& http) {
  return as_result([&] { return RecoveryClient(backup_service_url(http.api_base_url())).list(http); });
}

TextResult<DownloadedBackup> download_remote_backup(AuthedHttpClient& http,
                                                    std::shared_ptr<CryptoTransportService> keys,
                                                    const std::string& snapshot_id, const RemoteTimeouts& timeouts) {
  return as_result([&] {
    DownloadedBackup download = download_place();
    const std::string license_sub = fetch_license_sub(http, http.api_base_url());
    auto client = signed_client(http, std::move(keys), timeouts);
    // The digest is copied because find_snapshot returns a reference into a temporary list that is
    // gone after this statement.
    const std::string expected = find_snapshot(client.list(license_sub), snapshot_id).sha256;
    client.get_blob_file(client.download_url(license_sub, snapshot_id), download.file);
    verify_digest(download.file, expected);
    return download;
  });
}

TextResult<DownloadedBackup> download_recoverable_backup(AuthedHttpClient& http, const std::string& snapshot_id) {
  return as_result([&] {
    DownloadedBackup download = download_place();
    // No timeouts are passed in, so the client's default transfer limit of 120 seconds applies.
    RecoveryClient client(backup_service_url(http.api_base_url()));
    const std::string expected = find_snapshot(client.list(http), snapshot_id).sha256;
    client.get_blob_file(client.download_url(http, snapshot_id), download.file);
    verify_digest(download.file, expected);
    return download;
  });
}

}  // namespace tolvarek_desktop::services::backup
