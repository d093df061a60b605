#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/auth_http/entry.h"
#include "services/backup/backup_sources.h"
#include "services/backup/remote_timeouts.h"
#include "services/backup/temp_dir.h"
#include "services/service_error.h"
#include "services/vault/keys/entry.h"
#include "types/backup.h"

// The use cases of the remote backup service: the push, the two listings and the two downloads a
// remote restore starts from. None needs the application's state, only its HTTP client and signing
// keys; every failure comes back as its text.
namespace tolvarek_desktop::services::backup {

using tolvarek_types::RemoteSnapshot;

// What a push needs, held by shared handles so that the backup worker never reaches into the
// application state from its own thread.
struct RemotePushContext {
  std::shared_ptr<AuthedHttpClient> http;
  std::shared_ptr<CryptoTransportService> keys;
  BackupSources sources;
};

// Registers the device key, builds and uploads a backup, completes it and keeps the 5 newest
// snapshots. The new snapshot's id.
TextResult<tolvarek_types::RemoteBackupCreated> push_remote_backup(const RemotePushContext& context,
                                                                   const RemoteTimeouts& timeouts = {});

// The signed listing of the account's snapshots.
TextResult<std::vector<RemoteSnapshot>> list_remote_backups(AuthedHttpClient& http,
                                                            std::shared_ptr<CryptoTransportService> keys,
                                                            const RemoteTimeouts& timeouts = {});
// The recovery listing (bearer only, works before any vault exists).
TextResult<std::vector<RemoteSnapshot>> list_recoverable_backups(AuthedHttpClient& http);

// A downloaded container in a private folder of its own, its digest checked against the listing;
// the folder goes with the object.
struct DownloadedBackup {
  std::unique_ptr<PrivateTempDir> dir;
  std::filesystem::path file;
};

// The snapshot `snapshot_id` of the signed listing, downloaded (signed address).
TextResult<DownloadedBackup> download_remote_backup(AuthedHttpClient& http,
                                                    std::shared_ptr<CryptoTransportService> keys,
                                                    const std::string& snapshot_id,
                                                    const RemoteTimeouts& timeouts = {});
// The snapshot `snapshot_id` of the recovery listing, downloaded (bearer only).
TextResult<DownloadedBackup> download_recoverable_backup(AuthedHttpClient& http, const std::string& snapshot_id);

}  // namespace tolvarek_desktop::services::backup
