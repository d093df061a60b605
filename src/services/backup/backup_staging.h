#pragma once

#include <filesystem>
#include <optional>

namespace tolvarek_desktop::services::vault {

// The folder where backup archives are staged before they are encrypted and moved: one private
// directory per user (0700, owned by us, not a symbolic link) under XDG_RUNTIME_DIR when it is
// set, else under the system temporary directory. A fixed shared name in /tmp could be
// pre-created or linked elsewhere by another local user. Nothing when no such folder can be made.
std::optional<std::filesystem::path> prepare_backup_staging_dir();

// Same, under `base` (tests).
std::optional<std::filesystem::path> prepare_backup_staging_dir(const std::filesystem::path& base);

}  // namespace tolvarek_desktop::services::vault
