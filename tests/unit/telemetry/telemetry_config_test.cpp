/*
 * Follows the telemetry settings from the process environment to the decisions made from them.
 * from_env reads the variables and fills gaps with values from the build; build_sentry_config then
 * derives environment, address, release and switch. The from_env tests change the real environment
 * and clear it first, while the others pass their values in directly.
 */
#include "telemetry/telemetry_config.h"

#include <gtest/gtest.h>

#include "build_info.h"
#include "logging/log_test_support.h"

namespace tolvarek_desktop::telemetry {
namespace {

const char* const kAllVariables[] = {
    kShellEnvVariable,          "MODE",          "SENTRY_ENV",   "SENTRY_DSN_DEV", "SENTRY_DSN_PROD", "SENTRY_RELEASE",
    "SENTRY_TELEMETRY_ENABLED", "CI_COMMIT_SHA", "CI_COMMIT_TAG"};

// The variables are removed rather than blanked, because an empty value counts as set and would
// hide the build's default.
void clear_all(tolvarek_test::ScopedEnv& env) {
  for (const char* v : kAllVariables) env.unset(v);
}

TEST(TelemetryEnv, DefaultsComeFromTheBuild) {
  tolvarek_test::ScopedEnv env;
  clear_all(env);
  const TelemetryEnv t = TelemetryEnv::from_env();
  // These four have no default from the build, unlike the production address, the switch, the
  // commit hash and the tag checked next.
  EXPECT_FALSE(t.mode || t.sentry_env || t.sentry_dsn_dev || t.sentry_release);
  EXPECT_EQ(t.sentry_dsn_prod, std::optional<std::string>(production_dsn()));
  EXPECT_EQ(std::string(production_dsn()).size(), 95u);
  EXPECT_EQ(t.sentry_telemetry_enabled, std::optional<std::string>("true"));
  ASSERT_TRUE(t.ci_commit_sha.has_value());
  EXPECT_EQ(t.ci_commit_sha->size(), 40u);
  EXPECT_EQ(t.ci_commit_tag, std::optional<std::string>(std::string("v") + build_info::kVersion));
}

TEST(TelemetryEnv, EmptyCountsAsSetAndInvalidTextAsUnset) {
  tolvarek_test::ScopedEnv env;
  clear_all(env);
  // The byte 0xff cannot occur in UTF-8, so SENTRY_ENV reads as unset. The empty switch stays
  // empty instead of falling back to "true".
  env.set("SENTRY_TELEMETRY_ENABLED", "").set("SENTRY_ENV", "bad\xff").set("MODE", "production");
  env.set(kShellEnvVariable, "staging");
  const TelemetryEnv t = TelemetryEnv::from_env();
  EXPECT_EQ(t.sentry_telemetry_enabled, std::optional<std::string>(""));
  EXPECT_FALSE(t.sentry_env.has_value());
  // MODE says production, but the shell variable takes precedence over it.
  EXPECT_EQ(t.mode, std::optional<std::string>("staging"));
}

TEST(TelemetryConfig, EnvironmentAddressReleaseAndSwitch) {
  struct Case {
    const char* name;
    TelemetryEnv env;
    std::string environment;
    std::optional<std::string> dsn;
    std::string release;
    bool enabled;
  };
  const std::optional<std::string> none;
  // The values stand for mode, sentry_env, development and production address, release, switch,
  // commit hash and tag. An explicit environment name wins; otherwise mode production gives
  // production and other modes give development. Only the exact name "production" selects the
  // production address. The release falls back from the explicit one to the tag, the hash and then
  // "unknown", but an explicit empty release is kept. Only the exact text "true" enables
  // reporting: "TRUE" and "1" do not.
  const Case cases[] = {
      {"nothing", {none, none, none, none, none, none, none, none}, "development", none, "unknown", false},
      {"mode production",
       {"production", none, "dev", "prod", none, "true", "sha", "v1"},
       "production",
       "prod",
       "v1",
       true},
      {"mode staging", {"staging", none, "dev", "prod", none, "true", "sha", none}, "development", "dev", "sha", true},
      {"sentry_env wins",
       {"production", "staging", "dev", "prod", "r", "true", "sha", "v1"},
       "staging",
       "dev",
       "r",
       true},
      {"Production is not production",
       {none, "Production", "dev", "prod", none, "TRUE", none, "v1"},
       "Production",
       "dev",
       "v1",
       false},
      {"empty env name", {none, "", none, "prod", none, "1", none, none}, "", none, "unknown", false},
      {"empty switch", {none, none, none, none, "", "", none, none}, "development", none, "", false},
  };
  for (const auto& c : cases) {
    const TelemetryConfig cfg = build_sentry_config(c.env);
    EXPECT_EQ(cfg.environment, c.environment) << c.name;
    EXPECT_EQ(cfg.dsn, c.dsn) << c.name;
    EXPECT_EQ(cfg.release, c.release) << c.name;
    EXPECT_EQ(cfg.enabled, c.enabled) << c.name;
  }
}

TEST(TelemetryConfig, HostFromAddress) {
  // The host is the text after the first @ up to the next @ or slash, so "key@host@other/1" gives
  // "host". A port stays part of it, and an empty host counts as none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/1234567890123456", "o1.ingest.sentry.io"},
      {"https://key@host:8443/1", "host:8443"},
      {"https://key@host", "host"},
      {"https://key@host@other/1", "host"},
      {"https://key@/1", std::nullopt},
      {"no-at-sign/1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [dsn, host] : cases) EXPECT_EQ(sentry_host_from_dsn(dsn), host) << dsn;
}

TEST(TelemetryConfig, TagsOrderedByName) {
  const auto tags = build_sentry_tags("linux", "0.3.2", "production", "core");
  // Copying into a vector makes the comparison cover the iteration order too, which differs from
  // the argument order.
  std::vector<std::pair<std::string, std::string>> got(tags.begin(), tags.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"app_version", "0.3.2"}, {"environment", "production"}, {"os", "linux"}, {"source", "core"}}));
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry
