#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/backup/backup_sources.h"

namespace tolvarek_desktop::services::backup {

// One archived regular file: its path under the archive's root folder ("db/vandrelix.db3").
struct ArtifactEntry {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
};

// The clear manifest of a backup artifact ("manifest.json").
struct BackupArtifactManifest {
  std::uint8_t format_version = 1;
  std::string app_version;
  std::uint32_t db_schema_version = kDbSchemaVersion;
  std::uint64_t created_at = 0;
  std::string salt_backup;
  std::string wrapped_master_key;
  std::vector<ArtifactEntry> entries;
};

// Indented JSON (two spaces, keys in their fixed order, no final line break).
std::string serialize_manifest(const BackupArtifactManifest& manifest);
// Any valid JSON with all seven keys and the three keys of every entry; no key twice.
// Throws BackupError "parse manifest: {}".
BackupArtifactManifest parse_manifest(std::string_view text);

// "manifest.json" of `dir`, through write_atomic. Throws "write manifest: {}".
void write_manifest(const std::filesystem::path& dir, const BackupArtifactManifest& manifest);
// Throws "read manifest: {}" or "parse manifest: {}".
BackupArtifactManifest read_manifest(const std::filesystem::path& dir);

// The ".bkz" archive of an artifact folder (the first one listed). Throws "<unreadable><reason>"
// when the folder cannot be listed, "archive .bkz absente de l'artefact" when it holds none.
std::filesystem::path artifact_archive(const std::filesystem::path& dir, std::string_view unreadable);

// VACUUM INTO the target (the path bound as a parameter). Throws "VACUUM INTO failed: {}".
void vacuum_into(db::Connection& conn, const std::filesystem::path& target);

// Recursive copy (following links; files keep their permission bits, the folders made are 0700).
// Throws "mkdir '{}': {}",
// "read_dir '{}': {}", "dir entry: {}", "copy '{}': {}".
void copy_dir_into(const std::filesystem::path& source, const std::filesystem::path& target);

// What a build needs beyond the database.
struct BuildInput {
  std::filesystem::path home_dir;
  std::string app_version;
  std::optional<std::filesystem::path> invoice_settings_path;
  std::uint32_t db_schema_version = kDbSchemaVersion;
};

// Builds an artifact (archive "backup-{created_at}.bkz" and "manifest.json") into `dest`.
std::filesystem::path build_full_backup(db::Connection& conn, std::span<const unsigned char> master_key,
                                        std::span<const unsigned char> wrapped_key, const BuildInput& input,
                                        const std::filesystem::path& dest, std::uint64_t created_at);

// Throws "database is locked", "missing .mkw sidecar", the pool's text, or the build's texts.
std::filesystem::path build_full_backup_into(const BackupSources& sources, const std::filesystem::path& dest);

// Where a streamed build puts the artifact's two parts. The archive (the bytes of the ".bkz"
// file) arrives in pieces while it is made, its header first with the length field still 0; the
// manifest, whose length is known before its digests are, comes last.
class ArtifactSink {
 public:
  virtual ~ArtifactSink() = default;
  virtual void begin(std::size_t manifest_size) = 0;
  virtual void archive(std::span<const unsigned char> bytes) = 0;
  // `bkz_header`: the first 68 archive bytes as they must finally read.
  virtual void end(std::span<const unsigned char> bkz_header, const BackupArtifactManifest& manifest,
                   const std::string& manifest_text) = 0;
};

// build_full_backup_into with the artifact streamed to `sink`: no archive, plaintext or invoice
// copy is held whole, in memory or on disk (only the database snapshot is staged). Same checks
// and texts.
void stream_full_backup_into(const BackupSources& sources, ArtifactSink& sink);

// Seconds since 1970 now (0 before it).
std::uint64_t unix_now();

// Replaces bytes that are not valid UTF-8 with U+FFFD.
std::string lossy_utf8(const std::string& bytes);
bool is_valid_utf8(const std::string& bytes);

}  // namespace tolvarek_desktop::services::backup
