#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/service_error.h"
#include "types/diagnostics.h"

namespace tolvarek_desktop::services {

// The shell's build-environment variable and the backend's copy of the interface's analytics
// switch, as read for the bundle.
inline constexpr const char* kBuildEnvironmentVariable = "TOLVAREK_ENV";
inline constexpr const char* kAnalyticsSwitchVariable = "POSTHOG_TELEMETRY_ENABLED";

using DiagnosticsBundleResult = tolvarek_types::DiagnosticsBundle;

// What the bundle reads from the running application. The two callbacks are read while the
// bundle is made: the database slot under its own lock, the consent flag as it is at that moment.
struct DiagnosticsSources {
  std::filesystem::path diagnostics_dir;
  std::filesystem::path log_dir;
  bool database_path_set = false;
  std::function<bool()> database_locked;
  std::function<bool()> telemetry_consent;
  std::string app_version;
  // The moment that names the folder; absent: the current time.
  std::optional<std::chrono::system_clock::time_point> now;
};

// "diagnostics-" followed by the UTC time as %Y%m%d-%H%M%S.
std::string build_bundle_name(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Copies the (at most three) newest "app.log*" files of `log_dir` into `bundle_dir` and gives their
// names, newest first, or the text of the first operating-system error.
std::variant<std::vector<std::string>, std::string> copy_recent_log_files(const std::filesystem::path& log_dir,
                                                                          const std::filesystem::path& bundle_dir);

// The object written as "diagnostics.json" (no vault records, no database path).
nlohmann::json build_diagnostics_report(const DiagnosticsSources& sources, const std::vector<std::string>& log_files);

// Makes a new bundle folder inside the diagnostics directory with "diagnostics.json" and the
// recent logs. The bundle lies outside the vault, so folders are created 0700 and files 0600.
// Fails with the error's text; nothing is removed after a failure.
TextResult<DiagnosticsBundleResult> create_diagnostics_bundle(const DiagnosticsSources& sources);

// Path as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes);

}  // namespace tolvarek_desktop::services
