/*
 * Turns the telemetry environment into settings, and holds small helpers for the address host and
 * the report tags. The environment name is settled first, since it selects the address.
 */
#include "telemetry/telemetry_config.h"

namespace tolvarek_desktop::telemetry {

TelemetryConfig build_sentry_config(const TelemetryEnv& env) {
  TelemetryConfig c;
  if (env.sentry_env) c.environment = *env.sentry_env;
  else c.environment = env.mode == std::optional<std::string>("production") ? "production" : "development";
  // Only the exact text "production" selects the production address; "staging" takes the
  // development one.
  c.dsn = c.environment == "production" ? env.sentry_dsn_prod : env.sentry_dsn_dev;
  if (env.sentry_release) c.release = *env.sentry_release;
  else if (env.ci_commit_tag) c.release = *env.ci_commit_tag;
  else if (env.ci_commit_sha) c.release = *env.ci_commit_sha;
  else c.release = "unknown";
  // Only the exact text "true" enables reporting; "1", "TRUE" or an absent value leaves it off.
  c.enabled = env.sentry_telemetry_enabled == std::optional<std::string>("true");
  return c;
}

std::optional<std::string> sentry_host_from_dsn(const std::string& dsn) {
  const size_t at = dsn.find('@');
  if (at == std::string::npos) return std::nullopt;
  std::string rest = dsn.substr(at + 1);
  rest = rest.substr(0, rest.find('@'));
  // "k@h:8443/7" has become "h:8443/7" and now becomes "h:8443": the port stays.
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::map<std::string, std::string> build_sentry_tags(const std::string& os, const std::string& app_version,
                                                     const std::string& environment, const std::string& source) {
  return {{"app_version", app_version}, {"environment", environment}, {"os", os}, {"source", source}};
}

}  // namespace tolvarek_desktop::telemetry
