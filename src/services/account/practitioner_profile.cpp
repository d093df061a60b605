/*
 * Caches the practitioner's profile as JSON next to the configuration file. Reading, writing and
 * deleting take their path from practitioner_profile_path, which relies on local_config_path, so
 * without a configuration directory there is no profile either. System errors from file access and
 * errors from the JSON reader are turned into AccountError values.
 */
#include "services/account/practitioner_profile.h"

#include <span>
#include <string>
#include <system_error>

#include "runtime/app_handle.h"
#include "runtime/file_io.h"
#include "services/account/local_config.h"

namespace tolvarek_desktop::services {

namespace {

constexpr const char* kProfileFile = "practitioner.json";
// This is 1048576 bytes, the 1 MiB named in an error text of read_practitioner_profile; change
// both together.
constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

std::string system_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

std::optional<std::filesystem::path> practitioner_profile_path(const runtime::AppHandle& app) {
  const auto config = local_config_path(app);
  if (!config) return std::nullopt;
  return config->parent_path() / kProfileFile;
}

domain::Result<std::optional<tolvarek_types::PractitionerProfile>, AccountError> read_practitioner_profile(
    const runtime::AppHandle& app) {
  const auto path = practitioner_profile_path(app);
  if (!path) return AccountError::configuration_unavailable();
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(status)) return std::optional<tolvarek_types::PractitionerProfile>();
  runtime::SmallFile file;
  try {
    file = runtime::read_small_file(*path, kMaxProfileBytes);
  } catch (const std::system_error& e) {
    return AccountError::io(system_text(e.code()));
  }
  // A text that was cut off must not reach the JSON reader, so a byte count that differs from the
  // reported size is an error.
  if (file.bytes.size() != file.size) return AccountError::io("practitioner.json is larger than 1 MiB");
  try {
    return std::optional(tolvarek_types::read_practitioner_profile(
        std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size())));
  } catch (const std::exception& e) {
    return AccountError::io(e.what());
  }
}

std::optional<AccountError> write_practitioner_profile(const runtime::AppHandle& app,
                                                       const tolvarek_types::PractitionerProfile& profile) {
  const auto path = practitioner_profile_path(app);
  if (!path) return AccountError::configuration_unavailable();
  // The directory may still be missing if no configuration was ever written.
  if (auto error = ensure_parent(*path)) return error;
  const std::string text = tolvarek_types::to_indented_json_text(profile);
  try {
    runtime::write_atomic(
        *path, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  } catch (const std::system_error& e) {
    return AccountError::io(system_text(e.code()));
  }
  return std::nullopt;
}

void delete_practitioner_profile(const runtime::AppHandle& app) {
  const auto path = practitioner_profile_path(app);
  if (!path) return;
  std::error_code ec;
  // The error_code form does not throw on a system error, and a missing file is no error, so
  // deleting twice does no harm; a failure is ignored.
  std::filesystem::remove(*path, ec);
}

}  // namespace tolvarek_desktop::services
