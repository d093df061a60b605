/*
 * Keeps the backup record of a vault and derives the displayed status from it. Readers get a
 * default record when no store exists; writers load, change and save under one shared mutex.
 * Failures of managed backups sit apart, in a process-wide map with its own mutex, and are lost
 * when the program ends.
 */
#include "services/backup/backup_settings_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::services::backup {

// Empty when automatic backups are off or none has been made. With a last backup at 1000000 and 24
// hours, the result is 1000000 + 86400 = 1086400; a time already past is returned unchanged.
std::optional<std::uint64_t> next_backup_at(const Manifest& m) {
  if (!m.schedule.auto_enabled || !m.last_backup_at) return std::nullopt;
  return *m.last_backup_at + static_cast<std::uint64_t>(m.schedule.interval_hours) * 3600ULL;
}

BackupStatus status_from(const Manifest& m) {
  BackupStatus s;
  s.last_backup_at = m.last_backup_at;
  s.last_backup_type = m.last_backup_type;
  s.include = m.include;
  s.auto_enabled = m.schedule.auto_enabled;
  s.next_backup_at = next_backup_at(m);
  return s;
}

Manifest BackupEngine::init_manifest() {
  Manifest m;
  m.salt_backup = crypto::base64_encode(crypto::random_array<32>());
  return m;
}

// With no store, the fresh record is used for this answer and not saved.
BackupStatus BackupEngine::current_status() const {
  std::optional<Manifest> m = store_.load(key_.bytes());
  return status_from(m ? *m : init_manifest());
}

// The default is for reading only: set_backup_config and record_last_backup load the store
// themselves and start from init_manifest, which draws a random salt.
Manifest load_manifest_for_state(std::span<const unsigned char> master_key, const std::filesystem::path& db_path) {
  BackupKey key = derive_backup_key(master_key);
  std::optional<Manifest> m = ManifestStore(bkm_path_for_db(db_path)).load(key.bytes().bytes());
  if (m) return *m;
  Manifest fresh;
  std::array<unsigned char, 32> zero{};
  fresh.salt_backup = crypto::base64_encode(zero);
  return fresh;
}

// Not recursive, so a caller already holding it must not call record_last_backup.
std::mutex& store_write_mutex() {
  static std::mutex m;
  return m;
}

void record_last_backup(std::span<const unsigned char> master_key, const std::filesystem::path& db_path,
                        std::uint64_t created_at) {
  BackupKey key = derive_backup_key(master_key);
  std::lock_guard lock(store_write_mutex());
  ManifestStore store(bkm_path_for_db(db_path));
  // A throw here leaves before save, so the existing file stays untouched.
  std::optional<Manifest> m = store.load(key.bytes().bytes());
  Manifest record = m ? *m : BackupEngine::init_manifest();
  record.last_backup_at = created_at;
  record.last_backup_type = "full";
  store.save(record, key.bytes().bytes());
}

std::string normalize_lock_error(const std::string& text) {
  std::string lower = text;
  // Taking unsigned char matters: tolower is undefined for negative values, which accented UTF-8
  // bytes can give as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("lock") != std::string::npos ? "database locked" : text;
}

namespace {
struct ManagedFailures {
  std::mutex mutex;
  std::map<std::string, std::string> by_vault;
};
ManagedFailures& managed_failures() {
  static ManagedFailures failures;
  return failures;
}
}  // namespace

void record_managed_backup_failure(const std::string& db_path, std::string text) {
  auto& failures = managed_failures();
  std::lock_guard lock(failures.mutex);
  failures.by_vault[db_path] = std::move(text);
}

void clear_managed_backup_failure(const std::string& db_path) {
  auto& failures = managed_failures();
  std::lock_guard lock(failures.mutex);
  failures.by_vault.erase(db_path);
}

// Returns a copy, made under the lock, so a later clear cannot invalidate it. The key is the exact
// path text, so all three functions need the same spelling.
std::optional<std::string> managed_backup_failure(const std::string& db_path) {
  auto& failures = managed_failures();
  std::lock_guard lock(failures.mutex);
  auto it = failures.by_vault.find(db_path);
  if (it == failures.by_vault.end()) return std::nullopt;
  return it->second;
}

}  // namespace tolvarek_desktop::services::backup
