#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvarek_desktop::runtime {

// A private per-user folder `base/<name>-<uid>`: 0700, owned by us, not a symbolic link. A fixed
// shared name in a world-writable folder could be pre-created or linked elsewhere by another local
// user; when the name is taken by something that is not ours, a fresh randomly named folder
// `base/<name>-XXXXXX` is made instead. Nothing when no such folder can be made.
std::optional<std::filesystem::path> prepare_private_dir(const std::filesystem::path& base, std::string_view name);

// True for a real folder (not a link) that we own and that no one else may enter.
bool is_private_dir(const std::filesystem::path& path);

// mkdir -p whose new folders are 0700 whatever the umask; the folders already there keep their
// mode. Failures are std::system_error carrying the system's error number.
void create_private_directories(const std::filesystem::path& dir);

// Takes the group's and others' permissions off a regular file or folder of ours; a link is not
// followed and another user's file is left alone. Only ever narrows. True when the mode changed.
bool narrow_to_owner(const std::filesystem::path& path);

}  // namespace tolvarek_desktop::runtime
