#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

// Small-file helpers shared by the key files, the legacy migration, the biometric marker and the
// transport keys. Failures are std::system_error carrying the system's error number.
namespace tolvarek_desktop::runtime {

// The path's bytes followed by `suffix` (".mkw", ".migration", ".bak", ...).
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Crash-safe replacement of a small file: `<target>.tmp` created 0600, written, fsynced, renamed
// over `target`, then the directory is fsynced (best effort). On failure the previous target is
// untouched.
void write_atomic(const std::filesystem::path& target, std::span<const unsigned char> bytes);

// A small file read whole through one descriptor. Files above `max_bytes` are not read: `bytes`
// stays empty and `size` tells the real size. A directory is EISDIR.
struct SmallFile {
  std::vector<unsigned char> bytes;
  std::uint64_t size = 0;
};
SmallFile read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tolvarek_desktop::runtime
