#include "services/backup/artifact.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "database/key_files/mkw_file.h"
#include "database/master_key.h"
#include "runtime/file_io.h"
#include "services/backup/archiver.h"
#include "services/backup/backup_error.h"
#include "services/backup/encryptor.h"
#include "services/backup/strict_json.h"
#include "services/backup/temp_dir.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::vector<unsigned char> read_whole(const fs::path& path) {
  // One sized read: these files are the database and the invoices, read whole to be hashed.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category());
  const auto size = in.tellg();
  if (size < 0) throw std::system_error(EIO, std::generic_category());
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!out.empty() && !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size())))
    throw std::system_error(EIO, std::generic_category());
  return out;
}

std::string error_text(const std::system_error& e) { return e.code().message(); }

}  // namespace

std::uint64_t unix_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool is_valid_utf8(const std::string& bytes) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < bytes.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
    if (n == 0 || i + n >= bytes.size()) return false;
    std::uint32_t cp = n == 1 ? (c & 0x1f) : n == 2 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

std::string lossy_utf8(const std::string& bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    // Take the longest valid sequence starting here, else one replacement character.
    bool taken = false;
    for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      std::string piece = bytes.substr(i, len);
      if (is_valid_utf8(piece)) {
        out += piece;
        i += len;
        taken = true;
        break;
      }
    }
    if (!taken) {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

std::string serialize_manifest(const BackupArtifactManifest& m) {
  nlohmann::ordered_json j;
  j["format_version"] = m.format_version;
  j["app_version"] = m.app_version;
  j["db_schema_version"] = m.db_schema_version;
  j["created_at"] = m.created_at;
  j["salt_backup"] = m.salt_backup;
  j["wrapped_master_key"] = m.wrapped_master_key;
  j["entries"] = nlohmann::ordered_json::array();
  for (const auto& e : m.entries) {
    nlohmann::ordered_json entry;
    entry["name"] = e.name;
    entry["sha256"] = e.sha256;
    entry["size"] = e.size;
    j["entries"].push_back(std::move(entry));
  }
  return j.dump(2);
}

BackupArtifactManifest parse_manifest(std::string_view text) {
  try {
    nlohmann::json j = parse_strict_json(text);
    BackupArtifactManifest m;
    m.format_version = static_cast<std::uint8_t>(read_u64(j, "format_version", 255));
    m.app_version = read_text(j, "app_version");
    m.db_schema_version = static_cast<std::uint32_t>(read_u64(j, "db_schema_version", 0xffffffffULL));
    m.created_at = read_u64(j, "created_at", UINT64_MAX);
    m.salt_backup = read_text(j, "salt_backup");
    m.wrapped_master_key = read_text(j, "wrapped_master_key");
    const auto& entries = required_field(j, "entries");
    if (!entries.is_array()) throw std::runtime_error("invalid type for `entries`: expected a sequence");
    for (const auto& e : entries) {
      ArtifactEntry entry;
      entry.name = read_text(e, "name");
      entry.sha256 = read_text(e, "sha256");
      entry.size = read_u64(e, "size", UINT64_MAX);
      m.entries.push_back(std::move(entry));
    }
    return m;
  } catch (const std::runtime_error& e) {
    throw BackupError(std::string("parse manifest: ") + e.what());
  }
}

void write_manifest(const fs::path& dir, const BackupArtifactManifest& manifest) {
  std::string text;
  try {
    text = serialize_manifest(manifest);
  } catch (const std::exception& e) {
    throw BackupError(std::string("serialize manifest: ") + e.what());
  }
  try {
    runtime::write_atomic(dir / "manifest.json", as_bytes(text));
  } catch (const std::system_error& e) {
    throw BackupError("write manifest: " + error_text(e));
  }
}

BackupArtifactManifest read_manifest(const fs::path& dir) {
  std::vector<unsigned char> bytes;
  try {
    bytes = read_whole(dir / "manifest.json");
  } catch (const std::system_error& e) {
    throw BackupError("read manifest: " + error_text(e));
  }
  return parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void vacuum_into(db::Connection& conn, const fs::path& target) {
  try {
    auto stmt = conn.prepare("VACUUM INTO ?1");
    stmt.bind(1, lossy_utf8(target.string()));
    stmt.step();
  } catch (const std::exception& e) {
    throw BackupError(std::string("VACUUM INTO failed: ") + e.what());
  }
}

void copy_dir_into(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw BackupError("mkdir '" + target.string() + "': " + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) throw BackupError("read_dir '" + source.string() + "': " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw BackupError("dir entry: " + ec.message());
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    if (fs::is_directory(from, ec)) {
      copy_dir_into(from, to);
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) throw BackupError("copy '" + from.string() + "': " + ec.message());
    }
  }
  if (ec) throw BackupError("dir entry: " + ec.message());
}

fs::path build_full_backup(db::Connection& conn, std::span<const unsigned char> master_key,
                           std::span<const unsigned char> wrapped_key, const BuildInput& input, const fs::path& dest,
                           std::uint64_t created_at) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw BackupError("mkdir dest: " + ec.message());
  std::optional<PrivateTempDir> staging_holder;
  try {
    staging_holder.emplace();
  } catch (const std::system_error& e) {
    throw BackupError("staging: " + error_text(e));
  }
  const fs::path staging = staging_holder->path();
  fs::create_directory(staging / "db", ec);
  if (ec) throw BackupError("mkdir staging db: " + ec.message());
  vacuum_into(conn, staging / "db" / "vandrelix.db3");

  const fs::path invoices = input.home_dir / "invoices";
  if (fs::exists(fs::symlink_status(invoices, ec)) || fs::exists(invoices, ec)) {
    copy_dir_into(invoices, staging / "files" / "invoices");
  }
  if (input.invoice_settings_path && fs::exists(*input.invoice_settings_path, ec)) {
    fs::create_directory(staging / "config", ec);
    if (ec) throw BackupError("mkdir staging config: " + ec.message());
    fs::copy_file(*input.invoice_settings_path, staging / "config" / "invoice_setting.json",
                  fs::copy_options::overwrite_existing, ec);
    if (ec) throw BackupError("copy config: " + ec.message());
  }

  // Every regular file below the staging folder, named by its path under it.
  std::vector<ArtifactEntry> entries;
  std::vector<fs::path> stack{staging};
  while (!stack.empty()) {
    fs::path dir = stack.back();
    stack.pop_back();
    fs::directory_iterator it(dir, ec);
    if (ec) throw BackupError("read_dir: " + ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) throw BackupError("dir entry: " + ec.message());
      const fs::path p = it->path();
      if (fs::is_directory(p, ec)) {
        stack.push_back(p);
        continue;
      }
      std::vector<unsigned char> bytes;
      try {
        bytes = read_whole(p);
      } catch (const std::system_error& e) {
        throw BackupError("read: " + error_text(e));
      }
      std::string name = p.lexically_relative(staging).generic_string();
      if (name.empty() || name.starts_with("..")) throw BackupError("strip_prefix");
      // The manifest names files in UTF-8 and "/" separators: a name that cannot be written
      // there could never be verified, so no restore of this backup would work.
      if (!is_valid_utf8(name) || name.find('\\') != std::string::npos)
        throw BackupError("nom de fichier non pris en charge dans la sauvegarde: " + lossy_utf8(name));
      entries.push_back({name, crypto::hex_encode(crypto::sha256(bytes)), bytes.size()});
    }
    if (ec) throw BackupError("dir entry: " + ec.message());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  const std::string root = "backup-" + std::to_string(created_at);
  std::vector<unsigned char> compressed = build_archive(staging, root);
  auto salt = crypto::random_array<32>();
  BackupKey key = BackupKey::derive(master_key, salt);
  BkzHeader header;
  header.created_at = created_at;
  std::vector<unsigned char> file = encrypt_archive(key, compressed, header);
  compressed.clear();
  compressed.shrink_to_fit();
  try {
    runtime::write_atomic(dest / (root + ".bkz"), file);
  } catch (const std::system_error& e) {
    throw BackupError("write bkz: " + error_text(e));
  }

  BackupArtifactManifest manifest;
  manifest.app_version = input.app_version;
  manifest.db_schema_version = input.db_schema_version;
  manifest.created_at = created_at;
  manifest.salt_backup = crypto::base64_encode(salt);
  manifest.wrapped_master_key = crypto::base64_encode(wrapped_key);
  manifest.entries = std::move(entries);
  write_manifest(dest, manifest);
  return dest;
}

fs::path build_full_backup_into(const BackupSources& sources, const fs::path& dest) {
  std::optional<db::Database> db = sources.open_vault ? sources.open_vault() : std::nullopt;
  if (!db) throw BackupError("database is locked");
  std::optional<std::vector<unsigned char>> mkw;
  try {
    mkw = db::load_mkw(sources.db_path);
  } catch (const std::system_error& e) {
    throw BackupError(error_text(e));
  }
  if (!mkw) throw BackupError("missing .mkw sidecar");
  const std::uint64_t created_at = unix_now();
  BuildInput input;
  input.home_dir = sources.home_dir;
  input.app_version = sources.app_version;
  input.invoice_settings_path = sources.config_dir / "invoice_setting.json";
  std::optional<db::Database::Lease> lease;
  try {
    lease.emplace(db->connection());
  } catch (const db::DatabaseError& e) {
    throw BackupError(e.display());
  }
  db::MasterKey master = db->master_key();
  return build_full_backup(**lease, master.bytes(), *mkw, input, dest, created_at);
}

}  // namespace tolvarek_desktop::services::backup
