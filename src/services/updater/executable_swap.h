#pragma once

#include <optional>
#include <span>
#include <string>

namespace tolvarek_desktop::services::updater {

// The file of the running executable (its path, even after it was replaced on disk).
std::optional<std::string> running_executable_path();

// Replaces the file at `path` with `contents` so that the path always names either the whole old
// file or the whole new one: the new file is written beside it, flushed to disk, given the old
// file's permissions and renamed over it, and the directory is flushed. The running process keeps
// its image. On failure the old file is untouched and nothing is left behind. Empty on success,
// else the error text.
std::optional<std::string> replace_executable_file(const std::string& path, std::span<const unsigned char> contents);

}  // namespace tolvarek_desktop::services::updater
