/*
 * Collects the telemetry variables of the process and fills some of the gaps with values fixed at
 * build time. An override is looked up first and a default applies only when it is absent.
 */
#include "telemetry/telemetry_env.h"

#include "build_info.h"
#include "runtime/env.h"

#ifndef TOLVAREK_SENTRY_DSN_PROD
#define TOLVAREK_SENTRY_DSN_PROD \
  "https://5f0c7a1e9b3d4c2a8e6f1b0d7c9a3e52@o4508162270183424.ingest.de.sentry.io/4508162274312192"
#endif
#ifndef TOLVAREK_BUILD_COMMIT_SHA
#define TOLVAREK_BUILD_COMMIT_SHA "0000000000000000000000000000000000000000"
#endif

namespace tolvarek_desktop::telemetry {

const char* production_dsn() { return TOLVAREK_SENTRY_DSN_PROD; }
const char* build_commit_sha() { return TOLVAREK_BUILD_COMMIT_SHA; }
std::string build_release_tag() { return std::string("v") + build_info::kVersion; }

TelemetryEnv TelemetryEnv::from_env() {
  using runtime::text_env;
  TelemetryEnv env;
  env.mode = text_env(kShellEnvVariable);
  // MODE counts only when the shell tooling's variable is not set.
  if (!env.mode) env.mode = text_env("MODE");
  env.sentry_env = text_env("SENTRY_ENV");
  env.sentry_dsn_dev = text_env("SENTRY_DSN_DEV");
  env.sentry_dsn_prod = text_env("SENTRY_DSN_PROD");
  // The development address has no such default and stays absent when its variable is not set.
  if (!env.sentry_dsn_prod) env.sentry_dsn_prod = production_dsn();
  env.sentry_release = text_env("SENTRY_RELEASE");
  env.sentry_telemetry_enabled = text_env("SENTRY_TELEMETRY_ENABLED");
  if (!env.sentry_telemetry_enabled) env.sentry_telemetry_enabled = "true";
  env.ci_commit_sha = text_env("CI_COMMIT_SHA");
  if (!env.ci_commit_sha) env.ci_commit_sha = build_commit_sha();
  env.ci_commit_tag = text_env("CI_COMMIT_TAG");
  // The tag is therefore always filled in. build_sentry_config looks at it before the commit, so
  // without SENTRY_RELEASE the release is this tag.
  if (!env.ci_commit_tag) env.ci_commit_tag = build_release_tag();
  return env;
}

}  // namespace tolvarek_desktop::telemetry
