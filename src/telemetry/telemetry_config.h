#pragma once

#include <map>
#include <optional>
#include <string>

#include "telemetry/telemetry_env.h"

namespace tolvarek_desktop::telemetry {

struct TelemetryConfig {
  std::string environment;
  std::string release;
  std::optional<std::string> dsn;  // absent: no reporting
  bool enabled = false;
};

TelemetryConfig build_sentry_config(const TelemetryEnv& env);

// Text after the first "@" up to the next "@", cut at the first "/"; absent when empty or no "@".
std::optional<std::string> sentry_host_from_dsn(const std::string& dsn);

// Ordered by tag name: app_version, environment, os, source.
std::map<std::string, std::string> build_sentry_tags(const std::string& os, const std::string& app_version,
                                                     const std::string& environment, const std::string& source);

}  // namespace tolvarek_desktop::telemetry
