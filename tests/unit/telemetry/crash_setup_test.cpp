/*
 * Drives crash-report set-up from hand-built environments against a local ingest server, and
 * checks what is sent, what is logged and when the set-up stays inert. setup_crash_reporting runs
 * first and yields the bridge, the client guard and the consent flag. The fixture then puts the
 * bridge into a logging pipeline, and finish_crash_report_setup logs the config line through it.
 * From there the tests write ordinary log lines and read the result from the ingest server or from
 * the capture layer.
 */
#include "telemetry/crash_setup.h"

#include <gtest/gtest.h>

#include "build_info.h"
#include "fake_ingest.h"
#include "logging/log_test_support.h"

namespace tolvarek_desktop::telemetry {
namespace {

using Json = nlohmann::json;
// An unset variable, which the inert cases below try separately from one set to an empty text.
const std::optional<std::string> none;

// The two addresses differ on purpose: names under .invalid do not resolve, so choosing the
// production address for staging would leave the set-up inactive. With no sentry_release given,
// the commit tag is what the event reports as its release.
TelemetryEnv staging_env(const std::string& dsn) {
  TelemetryEnv env;
  env.sentry_env = "staging";
  env.sentry_dsn_dev = dsn;
  env.sentry_dsn_prod = "https://k@prod.invalid/1";
  env.sentry_telemetry_enabled = "true";
  env.ci_commit_tag = "v0.0.1";
  return env;
}

class CrashSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_ = std::make_shared<tolvarek_test::CaptureLayer>(); }
  // Installs the pipeline the way start-up does: filter, then the bridge on top.
  void install(const CrashReportSetup& setup) {
    logging::PipelineOptions o;
    o.console = nullptr;
    o.extra_layers = {setup.bridge, capture_};
    pipeline_.emplace(std::move(o));
  }
  // The address in local_dsn names no port, while the fake server listens on whichever port it was
  // given. Both the reachability probe and the sending therefore have to be pointed at that port
  // here.
  CrashReportSetupOptions local() {
    CrashReportSetupOptions o;
    o.probe_port = static_cast<std::uint16_t>(ingest_.port());
    o.ingest_base_url = ingest_.base_url();
    return o;
  }
  std::string local_dsn() { return "http://0123456789abcdef0123456789abcdef@127.0.0.1/42"; }

  tolvarek_test::FakeIngest ingest_;
  std::shared_ptr<tolvarek_test::CaptureLayer> capture_;
  // Filled only by install(), since the bridge exists only after set-up. As the last member it is
  // destroyed first, before the capture layer and the ingest server.
  std::optional<tolvarek_test::ScopedPipeline> pipeline_;
};

TEST_F(CrashSetupTest, NothingLeavesBeforeConsentAndTheFirstReportCarriesFilteredBreadcrumbs) {
  CrashReportSetup setup = setup_crash_reporting(staging_env(local_dsn()), local());
  ASSERT_TRUE(setup.active());
  EXPECT_EQ(setup.guard.client()->options().max_breadcrumbs, 100u);
  EXPECT_EQ(setup.guard.client()->options().traces_sample_rate, 1.0);
  // The bridge has to be installed before the finishing step: the config line logged there is
  // expected as the first breadcrumb.
  install(setup);
  finish_crash_report_setup(staging_env(local_dsn()), setup);

  TLOG_INFO("telemetry", "lock requested", {"slot", "db"});
  // The target contains "patient", so this breadcrumb is dropped although its message is harmless.
  TLOG_INFO("tolvarek_desktop::commands::patient", "listed", {"count", 3});
  TLOG_DEBUG("telemetry", "not recorded anywhere");
  // Withheld for lack of consent, and not found among the later event's breadcrumbs either.
  TLOG_ERROR("telemetry", "before consent", {"patient_id", 5});
  // Draining the client first keeps the empty check from passing merely because a report was still
  // on its way.
  ASSERT_TRUE(setup.guard.client()->flush(std::chrono::seconds(5)));
  EXPECT_TRUE(ingest_.requests().empty());

  // The same client picks up the change: consent is looked at when a report is sent, not fixed at
  // set-up.
  setup.consent->store(true);
  TLOG_ERROR("tolvarek_desktop::commands::diagnostics", "bundle failed",
             {"extra_info", Json{{"session_notes", "x"}, {"city", "Lyon"}}});
  auto reqs = ingest_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const Json event = reqs[0].event();
  EXPECT_EQ(event["extra"]["extra_info"], (Json{{"session_notes", "[Filtered]"}, {"city", "Lyon"}}));
  EXPECT_EQ(event["environment"], "staging");
  EXPECT_EQ(event["release"], "v0.0.1");
  EXPECT_EQ(
      event["tags"],
      (Json{{"app_version", build_info::kVersion}, {"environment", "staging"}, {"os", "linux"}, {"source", "core"}}));
  const Json& crumbs = event["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 2u);  // "telemetry config" and "lock requested"; the patient one is dropped
  EXPECT_EQ(crumbs[0]["message"], "telemetry config");
  EXPECT_EQ(crumbs[1]["message"], "lock requested");
  // The slot=db field logged with this line is stripped from the breadcrumb.
  EXPECT_FALSE(crumbs[1].contains("data"));
}

TEST_F(CrashSetupTest, TelemetryConfigLineDescribesTheSetUpWithoutAddresses) {
  TelemetryEnv env;  // nothing set at all
  CrashReportSetup setup = setup_crash_reporting(env, local());
  EXPECT_FALSE(setup.active());
  install(setup);
  finish_crash_report_setup(env, setup);
  auto lines = capture_->with_message("telemetry config");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "telemetry");
  // Raw variables appear as text, None when unset and Some("...") when set, whereas the resolved
  // values show their fallbacks, development and unknown. The addresses are reduced to whether
  // they are set.
  EXPECT_EQ(lines[0].fields, (logging::Fields{{"mode", "None"},
                                              {"sentry_env", "None"},
                                              {"sentry_release", "None"},
                                              {"sentry_telemetry_enabled", "None"},
                                              {"sentry_dsn_dev_set", false},
                                              {"sentry_dsn_prod_set", false},
                                              {"sentry_enabled", false},
                                              {"sentry_environment", "development"},
                                              {"sentry_release_resolved", "unknown"}}));

  TelemetryEnv with_dsn = staging_env(local_dsn());
  with_dsn.sentry_release = "r1";
  CrashReportSetup second = setup_crash_reporting(with_dsn, local());
  // The second set-up is not installed; its line reaches the capture layer through the first
  // pipeline, which makes two lines in total.
  finish_crash_report_setup(with_dsn, second);
  lines = capture_->with_message("telemetry config");
  ASSERT_EQ(lines.size(), 2u);
  const auto& f = lines[1].fields;
  // The host field comes last and only when there is an address: the first line above ends without
  // it.
  EXPECT_EQ(f.back(), (std::pair<std::string, Json>{"sentry_dsn_host", "127.0.0.1"}));
  EXPECT_EQ(f[2], (std::pair<std::string, Json>{"sentry_release", "Some(\"r1\")"}));
  for (const auto& [k, v] : f) EXPECT_EQ(v.dump().find("0123456789abcdef"), std::string::npos) << k;
}

TEST_F(CrashSetupTest, InertWhenSwitchedOffWithoutAddressOrUnreachable) {
  struct Case {
    const char* name;
    TelemetryEnv env;
    CrashReportSetupOptions options;
  };
  TelemetryEnv off = staging_env(local_dsn());
  // The switch is compared case-sensitively, so TRUE leaves reporting off.
  off.sentry_telemetry_enabled = "TRUE";
  TelemetryEnv no_dsn = staging_env(local_dsn());
  no_dsn.sentry_dsn_dev = none;
  TelemetryEnv empty_dsn = staging_env("");
  // The host is taken together with its port and looked up as one name, which does not resolve,
  // even though the server does listen on that port.
  TelemetryEnv port_in_host =
      staging_env("http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(ingest_.port()) + "/42");
  TelemetryEnv invalid = staging_env("http://no-key-here@/");
  CrashReportSetupOptions closed = local();
  closed.probe_port = 1;
  const Case cases[] = {{"switch off", off, local()},
                        {"no address", no_dsn, local()},
                        {"empty address", empty_dsn, local()},
                        {"unreachable", staging_env(local_dsn()), closed},
                        {"port in host", port_in_host, local()},
                        {"not an address", invalid, local()}};
  for (const auto& c : cases) {
    CrashReportSetup setup = setup_crash_reporting(c.env, c.options);
    EXPECT_FALSE(setup.active()) << c.name;
    // The consent flag exists and is false even for an inert set-up, so callers can use it without
    // checking active() first.
    EXPECT_FALSE(setup.consent->load()) << c.name;
    finish_crash_report_setup(c.env, setup);  // tags dropped, nothing sent
  }
  EXPECT_TRUE(ingest_.requests().empty());
}

TEST_F(CrashSetupTest, ProductionKeepsTenBreadcrumbsAndNoTraces) {
  // With sentry_env unset, the mode alone selects production and with it the production address.
  TelemetryEnv env;
  env.mode = "production";
  env.sentry_dsn_prod = local_dsn();
  env.sentry_telemetry_enabled = "true";
  CrashReportSetup setup = setup_crash_reporting(env, local());
  ASSERT_TRUE(setup.active());
  EXPECT_EQ(setup.config.environment, "production");
  EXPECT_EQ(setup.guard.client()->options().max_breadcrumbs, 10u);
  EXPECT_EQ(setup.guard.client()->options().traces_sample_rate, 0.0);
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry
