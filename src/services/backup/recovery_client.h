#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/auth_http/entry.h"
#include "services/backup/remote_client.h"

namespace tolvarek_desktop::services::backup {

// The recovery endpoints: bearer token only, no device signature, so that a fresh installation
// can list and fetch the account's backups. Every call throws BackupError with its text.
class RecoveryClient {
 public:
  explicit RecoveryClient(std::string base_url, std::chrono::milliseconds transfer_timeout = std::chrono::seconds(120));
  std::vector<RemoteSnapshot> list(AuthedHttpClient& http) const;
  std::string download_url(AuthedHttpClient& http, const std::string& snapshot_id) const;
  // The container at `url` written to `file` as it arrives; on any failure no file is left there.
  void get_blob_file(const std::string& url, const std::filesystem::path& file) const;

 private:
  std::string base_url_;
  std::unique_ptr<HttpClient> http_blob_;
};

}  // namespace tolvarek_desktop::services::backup
