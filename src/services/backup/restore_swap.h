#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/backup/live_layout.h"

// The swap of a restore: the live files replaced by the staged ones with a rollback copy, and the
// rollback of a swap that an earlier process left half done.
namespace tolvarek_desktop::services::backup {

// The live targets of a restore: LiveLayout and live_layout (live_layout.h).

// Crash-safe copy: written beside the destination (0600), flushed, renamed over it, folder flushed.
void copy_file(const std::filesystem::path& source, const std::filesystem::path& dest);

// Replaces the live data by the staged data with a rollback copy. `replace_key_files`: the
// backup's master key is not the live vault's, so the settings store, recovery and biometric
// files of the replaced vault go with it.
void atomic_swap_restore(const std::filesystem::path& staging, std::span<const unsigned char> wrapped_key,
                         const LiveLayout& layout, bool replace_key_files);

// The rollback folder beside the database, and its marker (present while a swap may be half done).
std::filesystem::path rollback_dir_for(const std::filesystem::path& db_path);
std::filesystem::path rollback_marker_for(const std::filesystem::path& db_path);

// Rolls back a swap that an earlier process left half done; nothing when there is no marker.
// Returns the failure text when the rollback could not be completed (marker and folder stay).
std::optional<std::string> recover_interrupted_restore(const std::filesystem::path& db_path);

// Test and benchmark hook: called with the name of each step of a restore (the checks, then each
// swap step) just before it runs.
void set_swap_step_hook(std::function<void(std::string_view)> hook);
// Calls the hook, when one is set, with `name`.
void mark_restore_step(std::string_view name);

}  // namespace tolvarek_desktop::services::backup
