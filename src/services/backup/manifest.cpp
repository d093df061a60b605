/*
 * Keeps the backup settings in one encrypted file. ManifestStore::save turns a Manifest into JSON,
 * seals it and replaces the file; load undoes these steps with the same key and label. The file
 * holds a 12-byte nonce, then the ciphertext with its tag. The steps report failures as
 * BackupError, each with its own text, so that a damaged file can be told from JSON that does not
 * parse.
 */
#include "services/backup/manifest.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "crypto/aead.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "runtime/file_io.h"
#include "services/backup/backup_error.h"
#include "services/backup/strict_json.h"

namespace tolvarek_desktop::services::backup {

namespace {

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  // An empty value is written as an explicit null, so the key is present in each record.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string> optional_text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // An absent key and a null both read as nothing; other values go to read_text, as for a required
  // field.
  if (it == j.end() || it->is_null()) return std::nullopt;
  return read_text(j, key);
}

std::optional<std::uint64_t> optional_u64(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return read_u64(j, key, UINT64_MAX);
}

}  // namespace

// ordered_json keeps the keys in the order they are set here, where the plain json type would sort
// them.
std::string serialize_store_record(const Manifest& m) {
  nlohmann::ordered_json j;
  j["version"] = m.version;
  j["salt_backup"] = m.salt_backup;
  j["last_backup_id"] = optional_json(m.last_backup_id);
  j["last_backup_at"] = optional_json(m.last_backup_at);
  j["last_backup_type"] = optional_json(m.last_backup_type);
  nlohmann::ordered_json schedule;
  schedule["auto_enabled"] = m.schedule.auto_enabled;
  schedule["interval_hours"] = m.schedule.interval_hours;
  schedule["cloud_auto_enabled"] = m.schedule.cloud_auto_enabled;
  j["schedule"] = std::move(schedule);
  j["include"] = tolvarek_types::to_json(m.include);
  return j.dump();
}

Manifest parse_store_record(std::string_view text) {
  try {
    nlohmann::json j = parse_strict_json(text);
    if (!j.is_object()) throw std::runtime_error("invalid type: expected struct Manifest");
    Manifest m;
    // The bound given to read_u64 is the largest value the 8-bit field can hold, so that the cast
    // loses nothing; interval_hours does the same for 32 bits.
    m.version = static_cast<std::uint8_t>(read_u64(j, "version", 255));
    m.salt_backup = read_text(j, "salt_backup");
    // Both sections are looked up before the optional fields are read, so a missing section is
    // reported ahead of a bad optional value.
    const auto& schedule = required_field(j, "schedule");
    const auto& include = required_field(j, "include");
    m.last_backup_id = optional_text(j, "last_backup_id");
    m.last_backup_at = optional_u64(j, "last_backup_at");
    m.last_backup_type = optional_text(j, "last_backup_type");
    m.schedule.auto_enabled = read_bool(schedule, "auto_enabled");
    m.schedule.interval_hours = static_cast<std::uint32_t>(read_u64(schedule, "interval_hours", 0xffffffffULL));
    // The one schedule flag that may be absent: a record without it reads as true, while a missing
    // auto_enabled is an error.
    m.schedule.cloud_auto_enabled =
        schedule.contains("cloud_auto_enabled") ? read_bool(schedule, "cloud_auto_enabled") : true;
    m.include.db = read_bool(include, "db");
    m.include.invoices = read_bool(include, "invoices");
    m.include.attachments = read_bool(include, "attachments");
    return m;
  } catch (const std::runtime_error& e) {
    throw BackupError(std::string("bkm json parse error: ") + e.what());
  }
}

std::optional<Manifest> ManifestStore::load(std::span<const unsigned char> key) const {
  struct stat st {};
  // Nothing, rather than an error, lets the caller tell a store not yet saved from one that cannot
  // be opened.
  if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw BackupError("read .bkm: " + std::error_code(errno, std::generic_category()).message());
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw BackupError("read .bkm: input/output error");
  }
  // The nonce and tag alone take 12 + 16 = 28 bytes. This check must come before first(12) and
  // subspan(12), which need that many bytes to be there.
  if (bytes.size() <= 27) throw BackupError("bkm file too short");
  std::span<const unsigned char> all(bytes);
  auto opened = crypto::aes256gcm_open(key, all.first(12), all.subspan(12), crypto::kBackupSettingsLabel);
  if (!opened) throw BackupError("bkm decryption failed (wrong key or corrupted)");
  return parse_store_record(opened->view());
}

void ManifestStore::save(const Manifest& manifest, std::span<const unsigned char> key) const {
  std::string json;
  try {
    json = serialize_store_record(manifest);
  } catch (const std::exception& e) {
    throw BackupError(std::string("bkm json serialize: ") + e.what());
  }
  // Drawn again at each save, since the key stays the same between saves and GCM must not reuse a
  // nonce under it. It is stored in front: a JSON of 300 bytes makes a file of 12 + 300 + 16 =
  // 328.
  auto nonce = crypto::random_array<12>();
  std::vector<unsigned char> out(nonce.begin(), nonce.end());
  try {
    auto sealed = crypto::aes256gcm_seal(key, nonce, {reinterpret_cast<const unsigned char*>(json.data()), json.size()},
                                         crypto::kBackupSettingsLabel);
    out.insert(out.end(), sealed.begin(), sealed.end());
  } catch (const std::exception& e) {
    throw BackupError(std::string("bkm encryption: ") + e.what());
  }
  try {
    // Runs last, once the whole content is sealed in memory, so a failure in the earlier steps
    // leaves the existing file as it was.
    runtime::write_atomic(path_, out);
  } catch (const std::system_error& e) {
    throw BackupError("write_atomic .bkm: " + e.code().message());
  }
}

}  // namespace tolvarek_desktop::services::backup
