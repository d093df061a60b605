#pragma once

#include <filesystem>
#include <string_view>

#include "database/master_key.h"

namespace tolvarek_desktop::db {

// This platform has no biometric store.
inline constexpr std::string_view kBiometricUnsupported = "biometric unlock not supported on this platform";

// The enrolment marker beside the database: its file name plus ".bio" (the default database name
// stands in when the path has no usable file name).
std::filesystem::path bio_path_for_db(const std::filesystem::path& db_path);

// True exactly when the marker reads whole, has at least 9 bytes, starts "BIO1" and then byte 1.
bool bio_is_enabled(const std::filesystem::path& db_path);

// Removes the marker (password reset after recovery, vault reset). Missing is success; returns
// false when a marker exists and cannot be removed.
bool remove_bio_marker(const std::filesystem::path& db_path);

// Platform steps behind the biometric commands. Here: storing and loading always fail with
// kBiometricUnsupported (KeyFileError Internal) and write nothing; disabling does nothing.
void biometric_store_master_key(const std::filesystem::path& db_path, const MasterKey& key);
MasterKey biometric_load_master_key(const std::filesystem::path& db_path);
void biometric_disable(const std::filesystem::path& db_path);

}  // namespace tolvarek_desktop::db
