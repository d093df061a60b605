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

// The frame of a container file and its manifest, read without the archive behind them, with the
// checks and texts of unbundle: a restore reads the archive in place from `archive_offset` to the
// end of the file. A failure to read `container` is a std::system_error.
struct ContainerHead {
  std::vector<unsigned char> manifest;
  std::uint64_t archive_offset = 0;
};
ContainerHead read_container_head(const std::filesystem::path& container);

// unbundle of a container file, copied piece by piece (never read whole), with the same checks and
// texts. A failure to read `container` is a std::system_error.
void unbundle_file(const std::filesystem::path& container, const std::filesystem::path& dest);

// (WrittenBackup, in backup_sources.h.)

// A complete backup as "{created_at}_{uuid}_tolvarek.tkbackup" in `dest` (written atomically).
WrittenBackup write_full_tkbackup(const BackupSources& sources, const std::filesystem::path& dest,
                                  std::uint64_t created_at);

}  // namespace tolvarek_desktop::services::backup
