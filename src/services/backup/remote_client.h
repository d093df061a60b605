#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/auth_http/entry.h"
#include "services/backup/remote_timeouts.h"
#include "services/vault/keys/entry.h"
#include "types/backup.h"

namespace tolvarek_desktop::services::backup {

// The largest backup container a download takes: far above any practice's vault and invoices,
// yet a bound on what a storage server's announced length can make the client reserve.
inline constexpr std::size_t kMaxBackupDownloadBytes = std::size_t{16} << 30;

using tolvarek_types::RemoteSnapshot;

struct InitResponse {
  std::string snapshot_id;
  std::string upload_url;
  std::string s3_key;
};

// BACKUP_SERVICE_URL when set; else the account API address with its host's "api." turned into
// "backup."; else the built-in address. Resolved at every call, never stored.
std::string backup_service_url(const std::string& api_base_url);

// "503 Service Unavailable".
std::string status_text(long status);

// The pause before attempt `n` (n >= 1): 200 ms << min(n - 1, 6) plus 0-99 ms of jitter.
std::chrono::milliseconds retry_delay(int attempt);

// The container at `url` written to `file` as it arrives, retried on a transport failure or a 5xx
// (3 attempts); a refusal's body is removed. Throws BackupError: "<what> failed: HTTP 404 Not
// Found", "<what> max retries exceeded: …"; `operation` names the download in the log.
void get_blob_file(const HttpClient& http, const std::string& url, const std::filesystem::path& file,
                   std::string_view what, const char* operation);

// The signed snapshot endpoints. Every call is signed with the practitioner's key, retried on
// transport failures and 5xx (3 attempts), and never logs a query string or a pre-signed address.
// Every call throws BackupError with its text.
class RemoteBackupClient {
 public:
  using Clock = std::function<std::uint64_t()>;
  RemoteBackupClient(std::string base_url, std::shared_ptr<const CryptoTransportService> keys, Clock clock,
                     RemoteTimeouts timeouts = {});
  static std::uint64_t system_clock_ms();

  InitResponse init(const std::string& license_sub, const std::string& sha256, std::uint64_t size_bytes) const;
  void put_blob(const std::string& upload_url, const std::vector<unsigned char>& bytes) const;
  // put_blob of a file's content, read as it is sent: the same bytes on the wire.
  void put_blob_file(const std::string& upload_url, const std::filesystem::path& file) const;
  void complete(const std::string& license_sub, const std::string& snapshot_id) const;
  std::vector<RemoteSnapshot> list(const std::string& license_sub) const;
  std::string download_url(const std::string& license_sub, const std::string& snapshot_id) const;
  // The container at `download_url` written to `file` as it arrives, never held in memory. On any
  // failure no file is left there.
  void get_blob_file(const std::string& download_url, const std::filesystem::path& file) const;
  void remove(const std::string& license_sub, const std::string& snapshot_id) const;

  const std::string& base_url() const { return base_url_; }

 private:
  struct Signed;
  Signed sign(const nlohmann::ordered_json& body) const;
  HttpResponse service_call(const HttpRequest& request) const;
  void put_body(const std::string& upload_url, const std::function<void(HttpRequest&)>& body) const;

  std::string base_url_;
  std::shared_ptr<const CryptoTransportService> keys_;
  Clock clock_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<HttpClient> http_blob_;
};

// Decoders of the service's replies (a missing or mistyped key throws).
RemoteSnapshot snapshot_from_json(const nlohmann::json& j);
std::vector<RemoteSnapshot> snapshots_from_json(const nlohmann::json& j);

// Removes every trailing "/".
std::string trim_slashes(std::string text);

}  // namespace tolvarek_desktop::services::backup
