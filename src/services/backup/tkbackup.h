#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "services/backup/artifact.h"

namespace tolvarek_desktop::services::backup {

// "TKB1", version 1, manifest length (u32 LE), manifest, archive: an artifact folder as one file.
std::vector<unsigned char> bundle(const std::filesystem::path& artifact_dir);

// Writes "manifest.json" and "restored.bkz" into `dest` after checking the container's frame.
void unbundle(std::span<const unsigned char> container, const std::filesystem::path& dest);

// unbundle of a container file, copied piece by piece (never read whole), with the same checks and
// texts. A failure to read `container` is a std::system_error.
void unbundle_file(const std::filesystem::path& container, const std::filesystem::path& dest);

struct WrittenBackup {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string sha256;
};

// A complete backup as "{created_at}_{uuid}_tolvarek.tkbackup" in `dest` (written atomically).
WrittenBackup write_full_tkbackup(const BackupSources& sources, const std::filesystem::path& dest,
                                  std::uint64_t created_at);

}  // namespace tolvarek_desktop::services::backup
