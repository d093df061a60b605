#pragma once

#include <filesystem>
#include <optional>

#include "domain/result.h"
#include "services/account/account_error.h"
#include "types/practitioner.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// "practitioner.json" beside "config.toml": the cached profile of the online account. Invoice
// generation prints its practitioner block from it.
std::optional<std::filesystem::path> practitioner_profile_path(const runtime::AppHandle& app);

// The cached profile; nothing when the file does not exist (or cannot be queried);
// ConfigurationUnavailable; Io with the system's or the JSON reader's text.
domain::Result<std::optional<tolvarek_types::PractitionerProfile>, AccountError> read_practitioner_profile(
    const runtime::AppHandle& app);
// Replaces the file whole (temporary file 0600, fsync, rename).
std::optional<AccountError> write_practitioner_profile(const runtime::AppHandle& app,
                                                       const tolvarek_types::PractitionerProfile& profile);
// Never fails.
void delete_practitioner_profile(const runtime::AppHandle& app);

}  // namespace tolvarek_desktop::services
