#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/service_error.h"

// Biometric unlock. This platform has no biometric store: availability is "unsupported" and no
// path yields a key, but the enabled marker is kept and read as on the others.
namespace tolvarek_desktop::services::vault {

// Whether the marker says biometric unlock is enabled for the vault at `db_path`.
TextResult<bool> biometric_enabled(const std::string& db_path);

// Checks the current password against the ".mkw", then hands the master key to the store:
// "current password required", "invalid current password", or the store's own text.
std::optional<std::string> enable_biometric_unlock(const std::string& db_path, std::string_view current_password);

std::optional<std::string> disable_biometric_unlock(const std::string& db_path);

// Always "biometric unlock failed" here, after asking the store.
std::optional<std::string> unlock_with_biometric(const std::string& db_path);

}  // namespace tolvarek_desktop::services::vault
