#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "types/backup.h"

namespace tolvarek_desktop::services::backup {

struct ScheduleConfig {
  bool auto_enabled = true;
  std::uint32_t interval_hours = 24;
  bool cloud_auto_enabled = true;
};

using IncludeConfig = tolvarek_types::BackupInclude;

// The record of the backup settings store (".bkm").
struct Manifest {
  std::uint8_t version = 1;
  std::string salt_backup;
  std::optional<std::string> last_backup_id;
  std::optional<std::uint64_t> last_backup_at;
  std::optional<std::string> last_backup_type;
  ScheduleConfig schedule;
  IncludeConfig include;
};

// Compact JSON, keys in their fixed order, absent values as null.
std::string serialize_store_record(const Manifest& manifest);
// Throws BackupError "bkm json parse error: {}".
Manifest parse_store_record(std::string_view text);

// Reader and writer of one store file: nonce (12) then AES-256-GCM of the JSON, tag last.
class ManifestStore {
 public:
  explicit ManifestStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // Nothing when the file's metadata cannot be read. Throws "read .bkm: {}", "bkm file too
  // short", "bkm decryption failed (wrong key or corrupted)", "bkm json parse error: {}".
  std::optional<Manifest> load(std::span<const unsigned char> key) const;
  // Throws "bkm json serialize: {}", "bkm encryption: {}", "write_atomic .bkm: {}".
  void save(const Manifest& manifest, std::span<const unsigned char> key) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tolvarek_desktop::services::backup
