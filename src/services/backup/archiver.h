#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tolvarek_desktop::services::backup {

// GNU tar of `source` with everything placed under `root_name` (the folder's own entry first,
// each directory before its content; metadata kept, symbolic links stored as links), in memory.
// Throws BackupError "tar append: {}".
std::vector<unsigned char> build_tar(const std::filesystem::path& source, const std::string& root_name);

// build_tar compressed as one Zstandard frame at level 3. Throws BackupError "tar append: {}",
// "zstd compress: {}".
std::vector<unsigned char> build_archive(const std::filesystem::path& source, const std::string& root_name);

// Every Zstandard frame of `compressed`, decoded into one buffer. Throws "zstd decompress: {}".
std::vector<unsigned char> decompress_archive(std::span<const unsigned char> compressed);

}  // namespace tolvarek_desktop::services::backup
