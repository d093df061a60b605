#pragma once

#include <optional>
#include <string>

namespace tolvarek_desktop::telemetry {

// Name of the shell tooling's environment-name variable, read before MODE.
inline constexpr const char* kShellEnvVariable = "TOLVAREK_ENV";

// The telemetry environment, read once at start-up. A variable counts as set when it exists and
// holds valid text; the empty value counts as set.
struct TelemetryEnv {
  std::optional<std::string> mode;
  std::optional<std::string> sentry_env;
  std::optional<std::string> sentry_dsn_dev;
  std::optional<std::string> sentry_dsn_prod;  // default: the production address of the build
  std::optional<std::string> sentry_release;
  std::optional<std::string> sentry_telemetry_enabled;  // default: "true"
  std::optional<std::string> ci_commit_sha;             // default: the build's commit
  std::optional<std::string> ci_commit_tag;             // default: "v" + the application version

  static TelemetryEnv from_env();
};

// Values fixed when the executable is built. Build scripts may override them with
// -DTOLVAREK_SENTRY_DSN_PROD=... and -DTOLVAREK_BUILD_COMMIT_SHA=...
const char* production_dsn();
const char* build_commit_sha();
std::string build_release_tag();

}  // namespace tolvarek_desktop::telemetry
